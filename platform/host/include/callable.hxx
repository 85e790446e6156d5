// Values that can be called with arguments.
#ifndef ZELVAN_HOST_CALLABLE_HXX
#define ZELVAN_HOST_CALLABLE_HXX

#include <string>

#include "internal.hxx"

namespace types {

class Callable : public InternalType {
public:
    enum ReturnValue { OK = 0, OK_NoResult = 1, Error = 2 };

    // Results appended to out belong to the caller. Error: the error to
    // raise is pending in the host's error state.
    virtual ReturnValue call(typed_list& in, optional_list& opt, int retCount, typed_list& out) = 0;

    bool isCallable() override { return true; }
    const std::wstring& getName() const { return m_name; }
    const std::wstring& getModule() const { return m_module; }

protected:
    Callable(const std::wstring& name, const std::wstring& module) : m_name(name), m_module(module) {}

    std::wstring m_name;
    std::wstring m_module;
};

}  // namespace types

#endif
