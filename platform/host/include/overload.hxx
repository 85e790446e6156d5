// Calls an interpreter function by name.
#ifndef ZELVAN_HOST_OVERLOAD_HXX
#define ZELVAN_HOST_OVERLOAD_HXX

#include <functional>
#include <string>

#include "callable.hxx"
#include "internal.hxx"

class Overload {
public:
    // Finds what a name the context does not know means (a module function,
    // a user function...). The callable stays owned by whoever made it.
    typedef std::function<types::Callable*(const std::wstring& name)> Resolver;

    // Looks name up among the context's functions, then through the
    // resolver, and calls it. Unknown: records "Undefined function 'name'.\n"
    // (number 999, "Undefined operator" with isOperator) as the pending
    // error and returns Error.
    static types::Callable::ReturnValue call(const std::wstring& name, types::typed_list& in, int retCount,
                                             types::typed_list& out, bool isOperator = false);

    // Installs a resolver and returns the previous one.
    static Resolver setResolver(Resolver resolver);
};

#endif
