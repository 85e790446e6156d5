/*
 * Keeps the interpreter's variables in a stack of scopes and its functions in one table by name.
 * Variable lookups see only the innermost scope, and a Symbol remembers its last answer with the
 * layout number it was found under, so a repeated lookup costs one comparison. Whatever adds or
 * drops entries must therefore move m_layout on, or a Symbol could return a pointer to an erased
 * entry. Values sit behind counted pointers: put and share pass them round, getForWrite clones
 * before a write to a shared one, and take gives one away.
 */
#include "context.hxx"

namespace symbol {

Context* Context::getInstance()
{
    // Never destroyed: values may belong to libraries already finalised at
    // exit; the shell clears its variables itself before it ends.
    static Context* instance = new Context();
    return instance;
}

Context::Context() : m_scopes(1) {}

Context::~Context() = default;

Context::Scope::value_type* Context::lookup(const Symbol& name)
{
    // A remembered miss counts too: m_entry is then null and is returned without a search.
    if (name.m_layout == m_layout) {
        return static_cast<Scope::value_type*>(name.m_entry);
    }
    Scope& scope = m_scopes.back();
    const auto found = scope.find(name.getName());
    Scope::value_type* entry = found == scope.end() ? nullptr : &*found;
    name.m_layout = m_layout;
    name.m_entry = entry;
    return entry;
}

Context::Scope::value_type& Context::entryFor(const Symbol& name)
{
    if (Scope::value_type* entry = lookup(name)) {
        return *entry;
    }
    // lookup has just stored a miss in the symbol under the old number; without this step that
    // miss would hide the new entry.
    ++m_layout;
    return *m_scopes.back().emplace(name.getName(), nullptr).first;
}

void Context::put(const Symbol& name, types::InternalType* value)
{
    std::shared_ptr<types::InternalType>& slot = entryFor(name).second;
    // Wrapping a pointer the slot already holds would start a second count for the same object,
    // and it would be released twice.
    if (slot.get() != value) {
        slot = hold(value);
    }
}

std::shared_ptr<types::InternalType> Context::hold(types::InternalType* value)
{
    if (value == nullptr) {
        return nullptr;
    }
    // take finds this deleter again through its type, to mark the object as handed over.
    return std::shared_ptr<types::InternalType>(value, Release{});
}

void Context::put(const Symbol& name, std::shared_ptr<types::InternalType> value)
{
    entryFor(name).second = std::move(value);
}

std::shared_ptr<types::InternalType> Context::share(const Symbol& name)
{
    const Scope::value_type* entry = lookup(name);
    return entry == nullptr ? nullptr : entry->second;
}

types::InternalType* Context::getForWrite(const Symbol& name)
{
    Scope::value_type* entry = lookup(name);
    if (entry == nullptr) {
        return nullptr;
    }
    std::shared_ptr<types::InternalType>& slot = entry->second;
    // With other holders the write goes to a clone, so they keep the old value; when clone gives
    // null the slot stays as it was.
    if (slot.use_count() > 1) {
        types::InternalType* own = slot->clone();
        if (own == nullptr) {
            return nullptr;
        }
        slot = hold(own);
    }
    return slot.get();
}

types::InternalType* Context::get(const Symbol& name)
{
    const Scope::value_type* entry = lookup(name);
    return entry == nullptr ? nullptr : entry->second.get();
}

bool Context::remove(const Symbol& name)
{
    if (m_removeFailures.count(name.getName()) != 0) {
        return false;
    }
    ++m_layout;
    const bool removed = m_scopes.back().erase(name.getName()) != 0;
    // Again: the value's destructor may have looked variables up meanwhile.
    ++m_layout;
    return removed;
}

types::InternalType* Context::take(const Symbol& name)
{
    Scope& scope = m_scopes.back();
    const auto found = scope.find(name.getName());
    if (found == scope.end()) {
        return nullptr;
    }
    std::shared_ptr<types::InternalType>& slot = found->second;
    types::InternalType* value = nullptr;
    // Null when the pointer was made without a Release deleter; such a value is cloned even if
    // this is its sole holder.
    Release* release = std::get_deleter<Release>(slot);
    if (slot.use_count() == 1 && release != nullptr) {
        // Sole holder: the object changes hands without a copy.
        release->handedOver = true;
        value = slot.get();
    } else if (slot) {
        value = slot->clone();
    }
    ++m_layout;
    scope.erase(found);
    ++m_layout;
    return value;
}

int Context::getVarsName(std::list<std::wstring>& names)
{
    int count = 0;
    for (const auto& entry : m_scopes.back()) {
        names.push_back(entry.first);
        ++count;
    }
    return count;
}

// A structural change moves the layout on before and after: lookups made by
// the destructors of the values that go are forgotten too.
void Context::clearVariables()
{
    ++m_layout;
    m_scopes.back().clear();
    ++m_layout;
}

void Context::scope_begin()
{
    ++m_layout;
    m_scopes.emplace_back();
}

void Context::scope_end()
{
    ++m_layout;
    // The outermost scope lives as long as the interpreter.
    if (m_scopes.size() > 1) {
        m_scopes.pop_back();
    }
    ++m_layout;
}

bool Context::addFunction(types::Function* function)
{
    if (function == nullptr) {
        return false;
    }
    // The table takes ownership, and lets go of a function it already held under that name.
    m_functions[function->getName()].reset(function);
    ++m_functionsVersion;
    return true;
}

types::Function* Context::getFunction(const std::wstring& name)
{
    const auto found = m_functions.find(name);
    return found == m_functions.end() ? nullptr : found->second.get();
}

bool Context::removeFunction(const std::wstring& name)
{
    ++m_functionsVersion;
    return m_functions.erase(name) != 0;
}

void Context::clearFunctions()
{
    ++m_functionsVersion;
    m_functions.clear();
}

void Context::setRemoveFailure(const std::wstring& name, bool fail)
{
    if (fail) {
        m_removeFailures.insert(name);
    } else {
        m_removeFailures.erase(name);
    }
}

}  // namespace symbol
