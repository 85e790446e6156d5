// Names of variables and functions.
#ifndef ZELVAN_HOST_SYMBOL_HXX
#define ZELVAN_HOST_SYMBOL_HXX

#include <cstdint>
#include <string>

namespace symbol {

class Context;

class Symbol {
public:
    explicit Symbol(const std::wstring& name) : m_name(name) {}
    const std::wstring& getName() const { return m_name; }
    bool operator==(const Symbol& other) const { return m_name == other.m_name; }
    bool operator<(const Symbol& other) const { return m_name < other.m_name; }

private:
    friend class Context;
    std::wstring m_name;
    // The context's last lookup of this name in its current scope (the entry,
    // or null when there was none), good while the context's layout is the
    // one noted here; 0 matches no layout.
    mutable std::uint64_t m_layout = 0;
    mutable void* m_entry = nullptr;
};

}  // namespace symbol

#endif
