/*
 * Gives the evaluator one way to read host values and to build results. Doubles are viewed in
 * place, while booleans and integers are converted into buffers held by the view, so arithmetic
 * can be written once over double data. Results go the other way: a caller computes doubles and
 * newInt converts them to the wanted integer type. The view of a Double borrows the host's
 * storage, so that value must outlive the view and stay unmodified while it is read. Constructors
 * return new objects for the caller to own.
 */
#include "eval/numeric.hxx"

#include "eval/shell_error.hxx"

#include <algorithm>
#include <climits>

namespace zelvan::num {

using types::InternalType;

namespace {

// Widens each element to double. Values of 64-bit types beyond 2^53 are rounded to the nearest
// double here.
template <typename T>
void intToDoubles(InternalType* v, std::vector<double>& out) {
    auto* a = static_cast<types::Int<T>*>(v);
    out.resize(static_cast<size_t>(a->getSize()));
    const T* src = a->get();
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<double>(src[i]);
}

// A null data pointer skips the conversion and leaves the elements as the host constructor set
// them; otherwise data must hold one double per element of dims.
template <typename T>
InternalType* makeInt(const Dims& dims, const double* data) {
    auto* r = new types::Int<T>(static_cast<int>(dims.size()), dims.data());
    T* dst = r->get();
    if (data)
        for (int i = 0; i < r->getSize(); ++i) dst[i] = types::convertToInt<T>(data[i]);
    return r;
}

}  // namespace

// Guards view: a value accepted here never makes view throw, which lets the operators pass it an
// empty message after this test.
bool isNumeric(InternalType* v) { return v->isDouble() || v->isBool() || v->isInt(); }

View scalarView(double re, double im) {
    View w;
    w.dims = {1, 1};
    w.size = 1;
    w.scalarRe = re;
    w.scalarIm = im;
    w.re = &w.scalarRe;
    // A zero imaginary part gives a real view with a null im, so callers stay on their real-number
    // path.
    w.complex = im != 0.0;
    w.im = w.complex ? &w.scalarIm : nullptr;
    return w;
}

// Only the Double branch shares memory with v. The other two fill ownRe and point re into it;
// moving the view keeps that pointer valid, since a moved vector keeps its buffer.
View view(InternalType* v, const std::string& message) {
    View w;
    if (v->isDouble()) {
        auto* d = static_cast<types::Double*>(v);
        w.dims = dimsOf(v);
        w.size = d->getSize();
        w.re = d->get();
        w.complex = d->isComplex();
        w.im = d->getImg();
        return w;
    }
    if (v->isBool()) {
        auto* b = static_cast<types::Bool*>(v);
        w.dims = dimsOf(v);
        w.size = b->getSize();
        w.ownRe.assign(b->get(), b->get() + w.size);
        // Any nonzero stored boolean is normalised to 1, so arithmetic on booleans counts true as
        // exactly 1.
        for (double& x : w.ownRe) x = x != 0 ? 1.0 : 0.0;
        w.re = w.ownRe.data();
        w.isBool = true;
        return w;
    }
    if (v->isInt()) {
        w.dims = dimsOf(v);
        w.isInt = true;
        w.intType = v->getType();
        switch (v->getType()) {
        case InternalType::OrvaneInt8: intToDoubles<int8_t>(v, w.ownRe); break;
        case InternalType::OrvaneInt16: intToDoubles<int16_t>(v, w.ownRe); break;
        case InternalType::OrvaneInt32: intToDoubles<int32_t>(v, w.ownRe); break;
        case InternalType::OrvaneInt64: intToDoubles<int64_t>(v, w.ownRe); break;
        case InternalType::OrvaneUInt8: intToDoubles<uint8_t>(v, w.ownRe); break;
        case InternalType::OrvaneUInt16: intToDoubles<uint16_t>(v, w.ownRe); break;
        case InternalType::OrvaneUInt32: intToDoubles<uint32_t>(v, w.ownRe); break;
        // isInt has already been checked, so the one type left for the default is uint64. newInt
        // and intElement rely on the same elimination.
        default: intToDoubles<uint64_t>(v, w.ownRe); break;
        }
        w.size = static_cast<int>(w.ownRe.size());
        // The pointer is taken only after ownRe has its final size, because resizing may move the
        // buffer.
        w.re = w.ownRe.data();
        return w;
    }
    throw ShellError(message);
}

// Values that are not of a generic type have no dimension array and are treated as a single 1x1
// element.
Dims dimsOf(InternalType* v) {
    if (!v->isGenericType()) return {1, 1};
    auto* g = static_cast<types::GenericType*>(v);
    return Dims(g->getDimsArray(), g->getDimsArray() + g->getDims());
}

// Negative extents count as zero, and an empty list gives 1.
int sizeOf(const Dims& dims) {
    long long n = 1;
    for (int d : dims) {
        n *= std::max(d, 0);
        // Checking after each factor keeps n within int range before the next multiplication, so
        // the long long product cannot overflow. For 50000x50000 it reaches 2500000000, above
        // 2147483647, and throws.
        if (n > INT_MAX) throw ShellError(fillText(gettext("Array too large: %s exceeds %d elements"),
                                                   {dimsText(dims), std::to_string(INT_MAX)}));
    }
    return static_cast<int>(n);
}

// The product is formed in long long, so two int-sized extents can be multiplied first and
// compared with the limit afterwards. Negative extents are rejected, unlike in sizeOf.
int extentProduct(long long a, long long b) {
    const long long n = a * b;
    if (a < 0 || b < 0 || n > INT_MAX)
        throw ShellError(fillText(gettext("Array too large: extent %d*%d exceeds %d"),
                                  {std::to_string(a), std::to_string(b), std::to_string(INT_MAX)}));
    return static_cast<int>(n);
}

std::string dimsText(const Dims& dims) {
    std::string s;
    for (size_t i = 0; i < dims.size(); ++i) s += (i ? "x" : "") + std::to_string(dims[i]);
    return s;
}

types::Double* newDouble(const Dims& dims, bool complex) {
    return new types::Double(static_cast<int>(dims.size()), dims.data(), complex);
}

types::Double* emptyDouble() { return new types::Double(0, 0); }

// A single nonzero imaginary element keeps the whole matrix complex. NaN differs from zero, so it
// keeps the imaginary part too.
void simplifyComplex(types::Double* d) {
    if (!d->isComplex()) return;
    const double* im = d->getImg();
    for (int i = 0; i < d->getSize(); ++i)
        if (im[i] != 0.0) return;
    d->setComplex(false);
}

// Relies on the host enum listing the integer types contiguously, from Int8 to UInt64.
bool isIntType(InternalType::OrvaneType t) {
    return t >= InternalType::OrvaneInt8 && t <= InternalType::OrvaneUInt64;
}

// Callers must pass an integer type: the default branch builds uint64 for whatever is not listed.
InternalType* newInt(InternalType::OrvaneType type, const Dims& dims, const double* data) {
    switch (type) {
    case InternalType::OrvaneInt8: return makeInt<int8_t>(dims, data);
    case InternalType::OrvaneInt16: return makeInt<int16_t>(dims, data);
    case InternalType::OrvaneInt32: return makeInt<int32_t>(dims, data);
    case InternalType::OrvaneInt64: return makeInt<int64_t>(dims, data);
    case InternalType::OrvaneUInt8: return makeInt<uint8_t>(dims, data);
    case InternalType::OrvaneUInt16: return makeInt<uint16_t>(dims, data);
    case InternalType::OrvaneUInt32: return makeInt<uint32_t>(dims, data);
    default: return makeInt<uint64_t>(dims, data);
    }
}

double intElement(InternalType* v, int i) {
    switch (v->getType()) {
    case InternalType::OrvaneInt8: return static_cast<types::Int8*>(v)->get(i);
    case InternalType::OrvaneInt16: return static_cast<types::Int16*>(v)->get(i);
    case InternalType::OrvaneInt32: return static_cast<types::Int32*>(v)->get(i);
    case InternalType::OrvaneInt64: return static_cast<double>(static_cast<types::Int64*>(v)->get(i));
    case InternalType::OrvaneUInt8: return static_cast<types::UInt8*>(v)->get(i);
    case InternalType::OrvaneUInt16: return static_cast<types::UInt16*>(v)->get(i);
    case InternalType::OrvaneUInt32: return static_cast<types::UInt32*>(v)->get(i);
    default: return static_cast<double>(static_cast<types::UInt64*>(v)->get(i));
    }
}

// The complex flag matters only for the Double fallback, which also serves any kind not tested
// above it.
InternalType* newLike(InternalType* v, const Dims& dims, bool complex) {
    const int nd = static_cast<int>(dims.size());
    if (v->isBool()) return new types::Bool(nd, dims.data());
    if (v->isString()) return new types::String(nd, dims.data());
    if (v->isInt()) return newInt(v->getType(), dims, nullptr);
    return new types::Double(nd, dims.data(), complex);
}

double realScalar(InternalType* v, const std::string& message) {
    if (v->isDouble()) {
        auto* d = static_cast<types::Double*>(v);
        // The test is on storage, not on value: a scalar that still carries an imaginary array is
        // refused even if that part is zero.
        if (d->getSize() == 1 && !d->isComplex()) return d->get(0);
    } else if (v->isBool()) {
        auto* b = static_cast<types::Bool*>(v);
        if (b->getSize() == 1) return b->get(0) != 0;
    } else if (v->isInt()) {
        if (static_cast<types::GenericType*>(v)->getSize() == 1) return intElement(v, 0);
    }
    // Reached by a wrong type and by a numeric value of the wrong size or kind, so the one message
    // has to cover all these cases.
    throw ShellError(message);
}

std::string typeName(InternalType* v) { return orvane::toUtf8(v->getTypeStr()); }

}  // namespace zelvan::num
