/*
 * Calls a function by name, looking first in the symbol context and then asking an installable
 * resolver; a name neither knows leaves a pending error and returns Error.
 */
#include "overload.hxx"

#include <utility>

#include "charEncoding.h"
#include "context.hxx"
#include "lasterror.hxx"

namespace {
Overload::Resolver& resolver()
{
    // Constructed on first use, so it is ready even when another file's static initialiser
    // installs a resolver.
    static Overload::Resolver current;
    return current;
}
}  // namespace

// Hands back the previous resolver so that the caller can restore it.
Overload::Resolver Overload::setResolver(Resolver next)
{
    return std::exchange(resolver(), std::move(next));
}

types::Callable::ReturnValue Overload::call(const std::wstring& name, types::typed_list& in, int retCount,
                                            types::typed_list& out, bool isOperator)
{
    types::Callable* target = symbol::Context::getInstance()->getFunction(name);
    if (target == nullptr && resolver()) {
        target = resolver()(name);
    }
    if (target == nullptr) {
        const std::wstring what = isOperator ? L"Undefined operator '" : L"Undefined function '";
        orvane::setPendingError(what + name + L"'.\n", 999);
        return types::Callable::Error;
    }
    types::optional_list opt;
    return target->call(in, opt, retCount, out);
}
