/*
 * Converts a Value on demand into a host pointer, an owned object or a shared holder, leaving it
 * empty whenever ownership moves out.
 */
#include "eval/value.hxx"

#include "context.hxx"

#include "eval/numeric.hxx"
#include "eval/shell_error.hxx"

namespace zelvan {

types::InternalType* Value::get() {
    if (kind_ == Kind::Scalar) {
        p_ = new types::Double(d_);
        kind_ = Kind::Owned;
    }
    return kind_ == Kind::None ? nullptr : p_;
}

types::InternalType* Value::release() {
    switch (kind_) {
    case Kind::None: return nullptr;
    case Kind::Scalar: kind_ = Kind::None; return new types::Double(d_);
    case Kind::Owned: kind_ = Kind::None; return p_;
    case Kind::Shared:
    case Kind::Borrowed: {
        types::InternalType* c = p_->clone();
        if (!c) throw ShellError(fillText(gettext("A value of type %s cannot be copied"), {num::typeName(p_)}));
        // Dropped only after cloning, because s_ may be the last holder of the object p_ points
        // to; a failed clone leaves the Value unchanged.
        reset();
        return c;
    }
    }
    return nullptr;
}

std::shared_ptr<types::InternalType> Value::share() {
    if (kind_ == Kind::Shared) {
        kind_ = Kind::None;
        return std::move(s_);
    }
    return symbol::Context::hold(release());
}

}  // namespace zelvan
