/*
 * Wraps two kinds of native gateway as Function objects, so that callers use one call method for
 * both. A GatewayFunction passes the argument lists straight on, while a StackFunction puts a
 * StackCall between them and the C function and turns its status into OK or Error. Both ignore the
 * optional arguments.
 */
#include "function.hxx"

#include "charEncoding.h"
#include "lasterror.hxx"
#include "stack_call.hxx"

namespace types {
namespace {

class GatewayFunction : public Function {
public:
    GatewayFunction(const std::wstring& name, GW_FUNC func, const std::wstring& module)
        : Function(name, module), m_func(func)
    {
    }

    ReturnValue call(typed_list& in, optional_list&, int retCount, typed_list& out) override
    {
        return m_func(in, retCount, out);
    }

    GatewayFunction* clone() override { return new GatewayFunction(*this); }

private:
    GW_FUNC m_func;
};

class StackFunction : public Function {
public:
    StackFunction(const std::wstring& name, GW_C_FUNC func, const std::wstring& module)
        : Function(name, module), m_func(func)
    {
    }

    ReturnValue call(typed_list& in, optional_list&, int retCount, typed_list& out) override
    {
        // Errors of the stack API's checks are only seen as pending errors:
        // the gateway itself returns 0 after them.
        orvane::clearPendingError();
        orvane::StackCall stack(orvane::toUtf8(m_name), in, retCount);
        const int status = m_func(stack.name(), &stack);
        // Results are taken only on success; after a failure out is not touched here and a pending
        // error stays set for the caller.
        if (status != 0 || orvane::hasPendingError()) {
            return Error;
        }
        stack.takeResults(out);
        return OK;
    }

    StackFunction* clone() override { return new StackFunction(*this); }

private:
    GW_C_FUNC m_func;
};

}  // namespace

Function* Function::createFunction(const std::wstring& name, GW_FUNC func, const std::wstring& module)
{
    // The caller owns the new object; symbol::Context::addFunction takes such a pointer over.
    return new GatewayFunction(name, func, module);
}

Function* Function::createFunction(const std::wstring& name, GW_C_FUNC func, const std::wstring& module)
{
    return new StackFunction(name, func, module);
}

bool Function::toString(std::wostringstream& ostr)
{
    ostr << L"function " << m_name;
    if (!m_module.empty()) {
        ostr << L" (" << m_module << L")";
    }
    ostr << L"\n";
    return true;
}

}  // namespace types
