// Base of value types defined outside the interpreter (toolbox values).
#ifndef ZELVAN_HOST_USER_HXX
#define ZELVAN_HOST_USER_HXX

#include "generic_type.hxx"

namespace types {

class UserType : public GenericType {
public:
    OrvaneType getType() override { return OrvaneUserType; }
    bool isUserType() override { return true; }
    std::wstring getTypeStr() override = 0;
    std::wstring getShortTypeStr() override = 0;
    // Null: the type cannot be copied.
    UserType* clone() override { return nullptr; }

    // Shown through toString only when hasToString is overridden to true.
    bool hasToString() override { return false; }
    bool toString(std::wostringstream&) override { return false; }

    bool isInvokable() override { return true; }
    bool hasInvokeOption() override { return false; }
    // value(args): appends extract(&in) to out; false when it gives null.
    bool invoke(typed_list& in, optional_list& opt, int retCount, typed_list& out) override;

    // value(args); the result is owned by the caller. Null: not supported.
    virtual InternalType* extract(typed_list* args);
    // value(args) = source; the result (often this value itself) is what
    // the variable holds afterwards. Null: not supported.
    virtual InternalType* insert(typed_list* args, InternalType* source);

protected:
    UserType() = default;
};

}  // namespace types

#endif
