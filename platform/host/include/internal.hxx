// Root of the host's value hierarchy.
#ifndef ZELVAN_HOST_INTERNAL_HXX
#define ZELVAN_HOST_INTERNAL_HXX

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace types {

class InternalType;

// Positional arguments and results of a call; named arguments in call order.
typedef std::vector<InternalType*> typed_list;
typedef std::vector<std::pair<std::wstring, InternalType*>> optional_list;

class InternalType {
public:
    enum OrvaneType {
        OrvaneDouble,
        OrvaneBool,
        OrvaneString,
        OrvaneInt8,
        OrvaneInt16,
        OrvaneInt32,
        OrvaneInt64,
        OrvaneUInt8,
        OrvaneUInt16,
        OrvaneUInt32,
        OrvaneUInt64,
        OrvaneColon,
        OrvanePolynom,
        OrvaneSinglePoly,
        OrvaneFunction,
        OrvaneUserType
    };

    virtual ~InternalType();

    virtual OrvaneType getType() = 0;
    virtual int getId() { return static_cast<int>(getType()); }
    virtual std::wstring getTypeStr() = 0;
    virtual std::wstring getShortTypeStr() = 0;
    // Deep copy owned by the caller (may be null for types that cannot copy).
    virtual InternalType* clone() = 0;

    virtual bool isDouble() { return false; }
    virtual bool isBool() { return false; }
    virtual bool isString() { return false; }
    virtual bool isInt() { return false; }
    virtual bool isColon() { return false; }
    virtual bool isDollar() { return false; }
    virtual bool isPoly() { return false; }
    virtual bool isUserType() { return false; }
    virtual bool isComplex() { return false; }
    virtual bool isCallable() { return false; }
    virtual bool isFunction() { return false; }
    virtual bool isGenericType() { return false; }

    bool isInt8() { return getType() == OrvaneInt8; }
    bool isInt16() { return getType() == OrvaneInt16; }
    bool isInt32() { return getType() == OrvaneInt32; }
    bool isInt64() { return getType() == OrvaneInt64; }
    bool isUInt8() { return getType() == OrvaneUInt8; }
    bool isUInt16() { return getType() == OrvaneUInt16; }
    bool isUInt32() { return getType() == OrvaneUInt32; }
    bool isUInt64() { return getType() == OrvaneUInt64; }

    // Display: when hasToString is true the interpreter shows toString's text.
    virtual bool hasToString() { return true; }
    virtual bool toString(std::wostringstream& ostr) = 0;

    // Calling or indexing the value: value(in..., name = opt...).
    virtual bool isInvokable() { return false; }
    virtual bool hasInvokeOption() { return false; }
    virtual bool invoke(typed_list& in, optional_list& opt, int retCount, typed_list& out);

protected:
    InternalType() = default;
    InternalType(const InternalType&) = default;
    InternalType& operator=(const InternalType&) = default;
};

}  // namespace types

#endif
