// Functions implemented in C++: gateways and stack gateways.
#ifndef ZELVAN_HOST_FUNCTION_HXX
#define ZELVAN_HOST_FUNCTION_HXX

#include <string>

#include "callable.hxx"

// Stack gateway: function name, call context for the stack API.
typedef int (*GW_C_FUNC)(char* fname, void* pvApiCtx);

namespace types {

class Function : public Callable {
public:
    typedef Callable::ReturnValue (*GW_FUNC)(typed_list& in, int retCount, typed_list& out);

    // New function owned by the caller (usually handed to Context::addFunction).
    static Function* createFunction(const std::wstring& name, GW_FUNC func, const std::wstring& module);
    static Function* createFunction(const std::wstring& name, GW_C_FUNC func, const std::wstring& module);

    OrvaneType getType() override { return OrvaneFunction; }
    std::wstring getTypeStr() override { return L"function"; }
    std::wstring getShortTypeStr() override { return L"fptr"; }
    bool isFunction() override { return true; }
    bool toString(std::wostringstream& ostr) override;

protected:
    Function(const std::wstring& name, const std::wstring& module) : Callable(name, module) {}
};

}  // namespace types

#endif
