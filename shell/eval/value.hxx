// A value during evaluation: a real scalar kept unboxed (the fast path of
// scalar loops), a host value owned by the evaluation, a value shared with a
// variable (copy on write: stored into another variable or bound to a
// function's parameter it stays shared, and is copied only when one of its
// holders is written), or a value borrowed from a caller (not owned; valid
// while the caller keeps it).
#ifndef ZELVAN_SHELL_VALUE_HXX
#define ZELVAN_SHELL_VALUE_HXX

#include <memory>

#include "internal.hxx"

namespace zelvan {

class Value {
public:
    Value() = default;
    static Value scalar(double d) {
        Value v;
        v.kind_ = Kind::Scalar;
        v.d_ = d;
        return v;
    }
    // Takes ownership.
    static Value owned(types::InternalType* p) {
        Value v;
        v.kind_ = p ? Kind::Owned : Kind::None;
        v.p_ = p;
        return v;
    }
    static Value shared(std::shared_ptr<types::InternalType> p) {
        Value v;
        v.kind_ = p ? Kind::Shared : Kind::None;
        v.p_ = p.get();
        v.s_ = std::move(p);
        return v;
    }
    static Value borrowed(types::InternalType* p) {
        Value v;
        v.kind_ = p ? Kind::Borrowed : Kind::None;
        v.p_ = p;
        return v;
    }
    Value(Value&& o) noexcept : kind_(o.kind_), d_(o.d_), p_(o.p_), s_(std::move(o.s_)) { o.kind_ = Kind::None; }
    Value& operator=(Value&& o) noexcept {
        if (this != &o) {
            reset();
            kind_ = o.kind_;
            d_ = o.d_;
            p_ = o.p_;
            s_ = std::move(o.s_);
            o.kind_ = Kind::None;
        }
        return *this;
    }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    ~Value() { reset(); }

    bool empty() const { return kind_ == Kind::None; }
    bool isScalar() const { return kind_ == Kind::Scalar; }
    bool isOwned() const { return kind_ == Kind::Owned; }
    bool isShared() const { return kind_ == Kind::Shared; }
    double scalarValue() const { return d_; }

    // The host value (a scalar is boxed on first use); stays owned here.
    types::InternalType* get();
    // Ownership to the caller: a borrowed or shared value is copied with
    // clone(). Throws ShellError when the value cannot be copied.
    types::InternalType* release();
    // A holder for a variable (symbol::Context::put): a shared value stays
    // shared, an owned one moves into the holder, a borrowed one is copied.
    std::shared_ptr<types::InternalType> share();

private:
    enum class Kind { None, Scalar, Owned, Shared, Borrowed };
    void reset() {
        if (kind_ == Kind::Owned) delete p_;
        s_.reset();
        kind_ = Kind::None;
    }
    Kind kind_ = Kind::None;
    double d_ = 0;
    types::InternalType* p_ = nullptr;
    std::shared_ptr<types::InternalType> s_;  // the holder of a shared value
};

}  // namespace zelvan

#endif
