// The interpreter's symbol table: variables (in scopes) and functions.
#ifndef ZELVAN_HOST_CONTEXT_HXX
#define ZELVAN_HOST_CONTEXT_HXX

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "function.hxx"
#include "internal.hxx"
#include "symbol.hxx"

namespace symbol {

class Context {
public:
    static Context* getInstance();

    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // Variables of the current scope. put takes ownership and deletes the
    // value it replaces (unless it is the same value).
    void put(const Symbol& name, types::InternalType* value);
    // Owned by the context; null when undefined. For reading: the value may
    // be shared with other variables.
    types::InternalType* get(const Symbol& name);

    // Copy on write: a value may be held by several variables (of any
    // scope) at once; it is copied only when one of them is written.
    // share hands out a holder of the variable's value (null when undefined),
    // which put(name, holder) makes the value of another variable.
    std::shared_ptr<types::InternalType> share(const Symbol& name);
    void put(const Symbol& name, std::shared_ptr<types::InternalType> value);
    // A new holder that owns value (null for null), as put(name, holder)
    // expects it: take can then hand a value held once over without a copy.
    static std::shared_ptr<types::InternalType> hold(types::InternalType* value);
    // The variable's value, to be written in place: a value shared with
    // another holder is first replaced by a clone of its own. Null when the
    // variable is undefined or its shared value cannot be copied.
    types::InternalType* getForWrite(const Symbol& name);
    // Deletes the value. False when the variable does not exist or cannot
    // be removed.
    bool remove(const Symbol& name);
    // Removes the variable and hands its value to the caller (a clone when
    // the value is shared); null when the variable does not exist or its
    // shared value cannot be copied.
    types::InternalType* take(const Symbol& name);
    // Names of the current scope's variables, sorted; returns their number.
    int getVarsName(std::list<std::wstring>& names);
    // Deletes every variable of the current scope.
    void clearVariables();

    // A user function call gets a fresh variable scope; functions are global.
    void scope_begin();
    void scope_end();
    int getScopeLevel() const { return static_cast<int>(m_scopes.size()) - 1; }

    // Takes ownership; replaces (deletes) a function of the same name.
    bool addFunction(types::Function* function);
    // Owned by the context; null when unknown.
    types::Function* getFunction(const std::wstring& name);
    types::Function* getFunction(const Symbol& name) { return getFunction(name.getName()); }
    bool removeFunction(const std::wstring& name);
    void clearFunctions();
    // Moves on whenever a function is added, replaced or removed: a pointer
    // from getFunction stays good while this answers what it did then.
    std::uint64_t functionsVersion() const { return m_functionsVersion; }

    // Test hook: remove(name) answers false and keeps the variable.
    void setRemoveFailure(const std::wstring& name, bool fail = true);

private:
    // Deletes the value unless take handed it over.
    struct Release {
        bool handedOver = false;
        void operator()(types::InternalType* value) const
        {
            if (!handedOver) {
                delete value;
            }
        }
    };

    Context();
    ~Context();

    typedef std::map<std::wstring, std::shared_ptr<types::InternalType>> Scope;

    // The current scope's entry for name, or null; remembered in the symbol.
    Scope::value_type* lookup(const Symbol& name);
    // The current scope's entry for name, made (empty) when missing.
    Scope::value_type& entryFor(const Symbol& name);

    std::vector<Scope> m_scopes;
    // Moves on whenever a variable is made or removed or the scope changes,
    // which is what can make a lookup remembered in a symbol wrong (the
    // entries of a map stay put otherwise).
    std::uint64_t m_layout = 1;
    std::map<std::wstring, std::unique_ptr<types::Function>> m_functions;
    std::uint64_t m_functionsVersion = 0;
    std::set<std::wstring> m_removeFailures;
};

}  // namespace symbol

#endif
