// Names of variables and functions.
#ifndef ZELVAN_HOST_SYMBOL_HXX
#define ZELVAN_HOST_SYMBOL_HXX

#include <string>

namespace symbol {

class Symbol {
public:
    explicit Symbol(const std::wstring& name) : m_name(name) {}
    const std::wstring& getName() const { return m_name; }
    bool operator==(const Symbol& other) const { return m_name == other.m_name; }
    bool operator<(const Symbol& other) const { return m_name < other.m_name; }

private:
    std::wstring m_name;
};

}  // namespace symbol

#endif
