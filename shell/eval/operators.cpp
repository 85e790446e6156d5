/*
 * Evaluates the shell's unary and binary operators, ranges, transposes and conditions. binaryOp
 * and unaryOp first try a fast path on plain doubles, then dispatch by operand kind: user types go
 * to an installed hook, '$' polynomials and strings to their own helpers, and numeric values
 * become views. Element-wise work on views ends in realOp or complexOp, while true matrix work is
 * passed to matrixProduct and leftDivide on temporary Double copies. The hook is the only state
 * kept between calls. Operands are left unmodified, and errors are reported by throwing
 * ShellError.
 */
#include "eval/operators.hxx"

#include <cmath>
#include <complex>

#include "eval/numeric.hxx"
#include "eval/shell_error.hxx"

namespace zelvan {

using ast::Op;
using types::InternalType;
using cplx = std::complex<double>;

namespace {

// Holds the one hook in a function-local static, so it is constructed on first use whatever the
// initialisation order of other globals. It starts out empty, which callers must test before
// calling it.
UserOperatorHook& userHook() {
    static UserOperatorHook hook;
    return hook;
}

bool isComparison(Op op) {
    return op == Op::Eq || op == Op::Ne || op == Op::Lt || op == Op::Le || op == Op::Gt || op == Op::Ge;
}
bool isLogical(Op op) { return op == Op::And || op == Op::Or; }

std::string notDefined(Op op, InternalType* v) {
    return fillText(gettext("Operator %s is not defined for type %s"), {ast::opText(op), num::typeName(v)});
}
std::string notDefined(Op op, InternalType* a, InternalType* b) {
    return fillText(gettext("Operator %s is not defined for %s and %s operands"),
                    {ast::opText(op), num::typeName(a), num::typeName(b)});
}

double realOp(Op op, double a, double b) {
    switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: case Op::EMul: return a * b;
    case Op::Div: case Op::EDiv: return a / b;
    case Op::LDiv: case Op::ELDiv: return b / a;
    case Op::Pow: case Op::EPow: return std::pow(a, b);
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    case Op::Lt: return a < b;
    case Op::Le: return a <= b;
    case Op::Gt: return a > b;
    case Op::Ge: return a >= b;
    case Op::And: return (a != 0) && (b != 0);
    case Op::Or: return (a != 0) || (b != 0);
    default: return 0;
    }
}

// Raises a to b, choosing between repeated squaring, a special case for a zero base, and the
// library function.
cplx complexPow(cplx a, cplx b) {
    if (b.imag() == 0 && b.real() == std::floor(b.real()) && std::fabs(b.real()) <= 1024) {
        // integer powers by repeated products keep exact results (i^2 == -1)
        long n = static_cast<long>(b.real());
        // Binary exponentiation: base runs through a, a^2, a^4 and so on, and r collects those
        // whose bit is set in m. For i^2, m = 2 skips the first bit, base becomes -1, and m = 1
        // multiplies it into r. A zero exponent leaves r at 1, and a negative one inverts the
        // result at the end.
        cplx r = 1, base = a;
        long m = n < 0 ? -n : n;
        while (m) {
            if (m & 1) r *= base;
            base *= base;
            m >>= 1;
        }
        return n < 0 ? cplx(1) / r : r;
    }
    // The general formula goes through the logarithm of a, which does not exist for zero, so a
    // zero base is answered directly.
    if (a == cplx(0)) return b.real() > 0 ? cplx(0) : cplx(INFINITY);
    return std::pow(a, b);
}

// Complex counterpart of realOp; truth values are returned in the real part.
cplx complexOp(Op op, cplx a, cplx b) {
    switch (op) {
    case Op::Add: return a + b;
    case Op::Sub: return a - b;
    case Op::Mul: case Op::EMul: return a * b;
    case Op::Div: case Op::EDiv: return a / b;
    case Op::LDiv: case Op::ELDiv: return b / a;
    case Op::Pow: case Op::EPow: return complexPow(a, b);
    case Op::Eq: return a == b;
    case Op::Ne: return a != b;
    // Complex numbers have no natural order, so the four ordering operators compare real parts
    // only, whereas equality above looks at both parts. Thus 1+5i <= 1+2i holds although the two
    // are not equal.
    case Op::Lt: return a.real() < b.real();
    case Op::Le: return a.real() <= b.real();
    case Op::Gt: return a.real() > b.real();
    case Op::Ge: return a.real() >= b.real();
    case Op::And: return (a != cplx(0)) && (b != cplx(0));
    case Op::Or: return (a != cplx(0)) || (b != cplx(0));
    default: return 0;
    }
}

// Result shape of an element-wise operation, or an error.
num::Dims broadcastDims(Op op, const num::View& a, const num::View& b) {
    // A scalar takes the shape of the other operand, even an empty one, so a scalar plus a 0x0
    // matrix gives 0x0. Otherwise the dimensions must match exactly; a row is not stretched over a
    // matrix.
    if (a.isScalar()) return b.dims;
    if (b.isScalar()) return a.dims;
    if (a.dims != b.dims)
        throw ShellError(fillText(gettext("Inconsistent dimensions for operator %s: %s and %s"),
                                  {ast::opText(op), num::dimsText(a.dims), num::dimsText(b.dims)}));
    return a.dims;
}

// A negative base with a fractional exponent has no real power. Each base is tested against every
// exponent instead of its own partner, so one such combination moves the whole calculation to
// complex; results that turn out real are simplified afterwards.
bool needsComplexPow(const num::View& a, const num::View& b) {
    for (int i = 0; i < a.size; ++i) {
        if (a.re[i] >= 0) continue;
        for (int j = 0; j < b.size; ++j)
            if (b.re[j] != std::floor(b.re[j])) return true;
    }
    return false;
}

// Applies op to each pair of elements and picks the result type: Bool for comparisons and logical
// operators, the integer type if an operand is an integer, otherwise Double. The order of these
// branches matters, since comparing integers must give Bool.
InternalType* elementWise(Op op, const num::View& a, const num::View& b) {
    num::Dims dims = broadcastDims(op, a, b);
    const int n = num::sizeOf(dims);
    // A stride of 0 keeps reading element 0 of a scalar while the other operand advances. For 5 +
    // [1 2 3], a.re[i * 0] is 5 on every pass.
    const int sa = a.isScalar() ? 0 : 1;
    const int sb = b.isScalar() ? 0 : 1;
    bool complexCalc = a.complex || b.complex;
    // Real operands can still need complex arithmetic: [-8 4] .^ 0.5 contains the root of a
    // negative number.
    if (!complexCalc && (op == Op::EPow || op == Op::Pow)) complexCalc = needsComplexPow(a, b);

    if (isComparison(op) || isLogical(op)) {
        auto* r = new types::Bool(static_cast<int>(dims.size()), dims.data());
        int* out = r->get();
        if (complexCalc) {
            for (int i = 0; i < n; ++i)
                out[i] = complexOp(op, cplx(a.re[i * sa], a.imAt(i * sa)), cplx(b.re[i * sb], b.imAt(i * sb))).real() != 0;
        } else {
            for (int i = 0; i < n; ++i) out[i] = realOp(op, a.re[i * sa], b.re[i * sb]) != 0;
        }
        return r;
    }

    if (a.isInt || b.isInt) {
        if (a.isInt && b.isInt && a.intType != b.intType)
            throw ShellError(fillText(gettext("Operator %s: integers of different types"), {ast::opText(op)}));
        // This also catches real integers whose power leaves the real line, such as an int8 value
        // of -8 raised to 0.5.
        if (complexCalc) throw ShellError(fillText(gettext("Operator %s: complex integers are not supported"),
                                                   {ast::opText(op)}));
        // Integer arithmetic is carried out in double and converted once at the end, so an
        // intermediate value is not limited by the element type. An operand that is not an integer
        // adopts the integer type of the other.
        std::vector<double> tmp(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) tmp[static_cast<size_t>(i)] = realOp(op, a.re[i * sa], b.re[i * sb]);
        return num::newInt(a.isInt ? a.intType : b.intType, dims, tmp.data());
    }

    types::Double* r = num::newDouble(dims, complexCalc);
    double* re = r->get();
    if (complexCalc) {
        double* im = r->getImg();
        for (int i = 0; i < n; ++i) {
            cplx v = complexOp(op, cplx(a.re[i * sa], a.imAt(i * sa)), cplx(b.re[i * sb], b.imAt(i * sb)));
            re[i] = v.real();
            im[i] = v.imag();
        }
        // Makes the result real again if no element kept an imaginary part.
        num::simplifyComplex(r);
    } else {
        for (int i = 0; i < n; ++i) re[i] = realOp(op, a.re[i * sa], b.re[i * sb]);
    }
    return r;
}

// Supports concatenation with + and the tests for equality and inequality, element by element with
// the same scalar rule as numbers.
InternalType* stringOp(Op op, InternalType* a, InternalType* b) {
    // A string with another type names both: "not defined for type constant"
    // alone would be false.
    if (!a->isString() || !b->isString()) throw ShellError(notDefined(op, a, b));
    if (op != Op::Add && op != Op::Eq && op != Op::Ne) throw ShellError(notDefined(op, a));
    auto* sa = static_cast<types::String*>(a);
    auto* sb = static_cast<types::String*>(b);
    // These views carry only shape and size, enough to reuse broadcastDims; their data pointers
    // stay null and must not be read.
    num::View va, vb;
    va.dims = num::dimsOf(a);
    va.size = sa->getSize();
    vb.dims = num::dimsOf(b);
    vb.size = sb->getSize();
    num::Dims dims = broadcastDims(op, va, vb);
    const int n = num::sizeOf(dims);
    const int ia = va.isScalar() ? 0 : 1, ib = vb.isScalar() ? 0 : 1;
    if (op == Op::Add) {
        auto* r = new types::String(static_cast<int>(dims.size()), dims.data());
        for (int i = 0; i < n; ++i) r->set(i, sa->get(i * ia) + sb->get(i * ib));
        return r;
    }
    auto* r = new types::Bool(static_cast<int>(dims.size()), dims.data());
    // One expression serves both operators: the equality of the strings is compared with whether
    // equality was asked for, so for Ne two differing strings give false == false, which is true.
    for (int i = 0; i < n; ++i) r->get()[i] = (sa->get(i * ia) == sb->get(i * ib)) == (op == Op::Eq);
    return r;
}

// Copies a view into a new Double, because the linear algebra functions take host matrices and not
// views. Booleans and integers arrive already converted.
types::Double* toDouble(const num::View& v) {
    types::Double* d = num::newDouble(v.dims, v.complex);
    std::copy(v.re, v.re + v.size, d->get());
    if (v.complex) std::copy(v.im, v.im + v.size, d->getImg());
    return d;
}

// Runs f on temporary Double copies of both operands. They are freed when f returns, or if it
// throws, so f has to return a new object and not one of its arguments.
template <typename F>
InternalType* withDoubles(const num::View& a, const num::View& b, F f) {
    std::unique_ptr<types::Double> da(toDouble(a)), db(toDouble(b));
    return f(da.get(), db.get());
}

// Sets only the diagonal; element i, i sits at index i * n + i in column-major order.
types::Double* identity(int n) {
    auto* r = new types::Double(n, n);
    for (int i = 0; i < n; ++i) r->get()[i * n + i] = 1;
    return r;
}

// Computes an integer power of a square matrix by repeated squaring, with matrixProduct doing the
// multiplications.
InternalType* matrixPower(const num::View& a, const num::View& b) {
    if (!b.isScalar())
        throw ShellError(fillText(
            gettext("Operator %s: the exponent must be a scalar (use %s for element-wise powers)"), {"^", ".^"}));
    if (a.dims.size() != 2 || a.dims[0] != a.dims[1])
        throw ShellError(fillText(gettext("Operator %s: the matrix must be square (%s)"),
                                  {"^", num::dimsText(a.dims)}));
    double e = b.re[0];
    if (b.complex || e != std::floor(e))
        throw ShellError(fillText(gettext("Operator %s: only integer powers of a matrix are supported"), {"^"}));
    std::unique_ptr<types::Double> base(toDouble(a));
    // A negative power is a positive power of the inverse, which is found by solving base * X =
    // identity. A singular matrix is therefore reported by leftDivide.
    if (e < 0) {
        std::unique_ptr<types::Double> eye(identity(a.dims[0]));
        // leftDivide finishes before reset frees the old base, so the matrix may be both input and
        // replaced object.
        base.reset(leftDivide(base.get(), eye.get()));
        e = -e;
    }
    std::unique_ptr<types::Double> result(identity(a.dims[0]));
    long m = static_cast<long>(e);
    // For a power of 5 (binary 101), the first pass sets result to A and base to A^2, the second
    // only squares base to A^4, and the third gives A * A^4. A power of 0 skips the loop and
    // returns the identity.
    while (m) {
        if (m & 1) result.reset(matrixProduct(result.get(), base.get()));
        m >>= 1;
        // The test after the shift avoids one last squaring whose result would not be used.
        if (m) base.reset(matrixProduct(base.get(), base.get()));
    }
    return result.release();
}

// $ arithmetic for user-type indices: $ + c, $ - c, c + $, c * $, -$.
InternalType* polyOp(Op op, InternalType* a, InternalType* b) {
    // Loads the coefficients of the first polynomial in v and tells whether v was one at all. Only
    // that first element takes part in the arithmetic.
    auto coef = [](InternalType* v, std::vector<double>& c) {
        if (v->isPoly()) {
            types::SinglePoly* p = static_cast<types::Polynom*>(v)->get(0);
            c.assign(p->get(), p->get() + p->getSize());
            return true;
        }
        return false;
    };
    std::vector<double> ca, cb;
    bool pa = coef(a, ca), pb = coef(b, cb);
    // The operand that is not a polynomial must be a real scalar; realScalar also accepts
    // one-element booleans and integers.
    double sa = pa ? 0 : num::realScalar(a, fillText(gettext("Operator %s: '$' needs a real scalar operand"),
                                                     {ast::opText(op)}));
    double sb = pb ? 0 : num::realScalar(b, fillText(gettext("Operator %s: '$' needs a real scalar operand"),
                                                     {ast::opText(op)}));
    // A plain number becomes a one-element list, so it lines up with index 0, the constant term.
    // Adding 3 to coefficients {0, 1} gives {3, 1}.
    if (!pa) ca = {sa};
    if (!pb) cb = {sb};
    std::vector<double> r(std::max(ca.size(), cb.size()), 0.0);
    switch (op) {
    case Op::Add: case Op::Sub:
        for (size_t i = 0; i < r.size(); ++i) {
            // The shorter list is read as if padded with zeros.
            double x = i < ca.size() ? ca[i] : 0, y = i < cb.size() ? cb[i] : 0;
            r[i] = op == Op::Add ? x + y : x - y;
        }
        break;
    case Op::Mul: case Op::EMul:
        if (pa && pb) throw ShellError(fillText(gettext("Operator %s: '$' * '$' is not supported"), {"*"}));
        // Exactly one side is a polynomial here, so its coefficients are scaled by the number from
        // the other side.
        r = pa ? ca : cb;
        for (double& x : r) x *= pa ? sb : sa;
        break;
    default:
        throw ShellError(fillText(gettext("Operator %s is not defined for '$'"), {ast::opText(op)}));
    }
    return new types::Polynom(L"$", r);
}

}  // namespace

// Installs a new hook and returns the previous one, which lets a caller put it back later. Passing
// an empty hook turns user-type operators off.
UserOperatorHook setUserOperatorHook(UserOperatorHook hook) {
    UserOperatorHook old = std::move(userHook());
    userHook() = std::move(hook);
    return old;
}

// Counts the elements of start:step:stop. A NaN, a zero step or a step leading away from stop
// gives an empty range, while start equal to stop gives one element.
int rangeCount(double start, double step, double stop) {
    if (std::isnan(start) || std::isnan(step) || std::isnan(stop)) return 0;
    if (step == 0 || (step > 0 && start > stop) || (step < 0 && start < stop)) return 0;
    // The small relative and absolute margins absorb rounding in the division. For 0:0.1:0.3 the
    // quotient is 2.9999999999999996, which floor would cut to 2; with the margins it gives 3,
    // hence four elements.
    double n = std::floor((stop - start) / step * (1 + 1e-14) + 1e-10);
    // The limit lies below the largest int, so the cast and the added 1 on the next line cannot
    // overflow.
    if (!std::isfinite(n) || n > 2e9) throw ShellError(gettext("Range too large"));
    return static_cast<int>(n) + 1;
}

types::Double* makeRange(double start, double step, double stop) {
    int n = rangeCount(start, step, stop);
    auto* r = new types::Double(1, n);
    // Each element is computed from start instead of from its predecessor, so rounding errors do
    // not build up along the range.
    for (int i = 0; i < n; ++i) r->get()[i] = start + i * step;
    return r;
}

// Evaluates a op b. The order of the tests is part of the behaviour: user types come before
// everything else, so the hook also sees them paired with a string or a number.
Value binaryOp(Op op, Value& a, Value& b) {
    if (a.isScalar() && b.isScalar()) {
        double x = a.scalarValue(), y = b.scalarValue();
        if (isComparison(op) || isLogical(op)) return Value::owned(new types::Bool(realOp(op, x, y) != 0));
        // As in needsComplexPow, a negative base with a fractional exponent leaves the real
        // numbers: -8 to the power 1/3 gives about 1 + 1.732i, where the real pow would return
        // NaN.
        if ((op == Op::Pow || op == Op::EPow) && x < 0 && y != std::floor(y)) {
            cplx v = std::pow(cplx(x), cplx(y));
            return Value::owned(new types::Double(v.real(), v.imag()));
        }
        return Value::scalar(realOp(op, x, y));
    }
    InternalType* pa = a.get();
    InternalType* pb = b.get();
    if (pa->isUserType() || pb->isUserType()) {
        if (userHook()) {
            Value r = userHook()(op, pa, pb);
            // An empty value from the hook means it does not handle this combination, and the
            // general error below is raised.
            if (!r.empty()) return r;
        }
        throw ShellError(notDefined(op, pa->isUserType() ? pa : pb));
    }
    if (pa->isPoly() || pb->isPoly()) return Value::owned(polyOp(op, pa, pb));
    if (pa->isString() || pb->isString()) return Value::owned(stringOp(op, pa, pb));
    if (!num::isNumeric(pa)) throw ShellError(notDefined(op, pa));
    if (!num::isNumeric(pb)) throw ShellError(notDefined(op, pb));
    // Both operands passed isNumeric, so view cannot throw and the empty message is never shown.
    // The views may point into a and b, which stay alive during this call.
    num::View va = num::view(pa, "");
    num::View vb = num::view(pb, "");
    switch (op) {
    case Op::Mul:
        // With a scalar on either side, * is plain scaling, which integers support too; only a
        // true matrix product rejects them.
        if (va.isScalar() || vb.isScalar()) return Value::owned(elementWise(op, va, vb));
        if (va.isInt || vb.isInt)
            throw ShellError(fillText(gettext("Operator %s: matrix product of integers is not supported"), {"*"}));
        return Value::owned(withDoubles(va, vb, [](types::Double* x, types::Double* y) { return matrixProduct(x, y); }));
    case Op::LDiv:
        if (va.isScalar()) return Value::owned(elementWise(op, va, vb));
        return Value::owned(withDoubles(va, vb, [](types::Double* x, types::Double* y) { return leftDivide(x, y); }));
    case Op::Div:
        if (vb.isScalar()) return Value::owned(elementWise(op, va, vb));
        return Value::owned(withDoubles(va, vb, [](types::Double* x, types::Double* y) -> InternalType* {
            // a / b = (b.' \ a.').'
            std::unique_ptr<InternalType> ta(transpose(x, false)), tb(transpose(y, false));
            std::unique_ptr<types::Double> r(
                leftDivide(static_cast<types::Double*>(tb.get()), static_cast<types::Double*>(ta.get())));
            return transpose(r.get(), false);
        }));
    case Op::Pow:
        if (va.isScalar() && vb.isScalar()) return Value::owned(elementWise(op, va, vb));
        if (va.isScalar())
            throw ShellError(
                fillText(gettext("Operator %s: the base must be a square matrix (use %s for element-wise powers)"),
                         {"^", ".^"}));
        // With an integer operand, ^ works element by element, just as .^ does; matrixPower
        // handles the remaining types.
        if (va.isInt || vb.isInt) return Value::owned(elementWise(op, va, vb));
        return Value::owned(matrixPower(va, vb));
    default:
        return Value::owned(elementWise(op, va, vb));
    }
}

// Evaluates a unary operator. For a scalar, both transposes and unary plus fall to the default
// case and return the number unchanged.
Value unaryOp(Op op, Value& a) {
    if (a.isScalar()) {
        double x = a.scalarValue();
        switch (op) {
        case Op::Neg: return Value::scalar(-x);
        case Op::Not: return Value::owned(new types::Bool(x == 0));
        default: return Value::scalar(x);
        }
    }
    InternalType* p = a.get();
    if (p->isUserType()) {
        if (userHook()) {
            // The hook serves unary operators too; a null second operand marks the call as unary.
            Value r = userHook()(op, p, nullptr);
            if (!r.empty()) return r;
        }
        throw ShellError(notDefined(op, p));
    }
    // Handled before the numeric test because strings can be transposed as well.
    if (op == Op::CTranspose || op == Op::Transpose) return Value::owned(transpose(p, op == Op::CTranspose));
    if (p->isPoly() && op == Op::Neg) {
        // Negation is written as 0 - p, so polyOp needs no unary case. The zero is a local object
        // that polyOp only reads.
        types::Double zero(0.0);
        return Value::owned(polyOp(Op::Sub, &zero, p));
    }
    if (!num::isNumeric(p)) throw ShellError(notDefined(op, p));
    num::View v = num::view(p, "");
    if (op == Op::Not) {
        auto* r = new types::Bool(static_cast<int>(v.dims.size()), v.dims.data());
        // A complex element counts as zero only if both parts are zero, so not 0+2i is false.
        for (int i = 0; i < v.size; ++i) r->get()[i] = v.re[i] == 0 && v.imAt(i) == 0;
        return Value::owned(r);
    }
    // Unary plus copies the value with its type intact. A boolean goes on to the code below and
    // comes out as a Double of zeros and ones.
    if (op == Op::Plus && !v.isBool) return Value::owned(p->clone());
    double sign = op == Op::Neg ? -1.0 : 1.0;
    // Integers are negated as doubles and converted back, so the result keeps the operand's
    // integer type.
    if (v.isInt) {
        std::vector<double> tmp(v.re, v.re + v.size);
        for (double& x : tmp) x *= sign;
        return Value::owned(num::newInt(v.intType, v.dims, tmp.data()));
    }
    types::Double* r = num::newDouble(v.dims, v.complex);
    for (int i = 0; i < v.size; ++i) r->get()[i] = sign * v.re[i];
    if (v.complex)
        for (int i = 0; i < v.size; ++i) r->getImg()[i] = sign * v.im[i];
    return Value::owned(r);
}

namespace {
// Works for any array type with an indexable get(). In a 2x3 source, row 1 of column 0 moves from
// index 1 to index 3, the start of the second column in the 3x2 result.
template <typename A>
void transposeArray(A* src, A* dst, int rows, int cols) {
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) dst->get()[i * cols + j] = src->get()[j * rows + i];
}
}  // namespace

// Returns a new transposed value of the same type. The conjugate flag only affects complex doubles
// and the operator name shown in the error.
InternalType* transpose(InternalType* v, bool conjugate) {
    num::Dims dims = num::dimsOf(v);
    if (dims.size() != 2) throw ShellError(fillText(gettext("Transpose is not defined for N-d values (%s)"),
                                                    {num::dimsText(dims)}));
    int rows = dims[0], cols = dims[1];
    num::Dims td = {cols, rows};
    if (v->isDouble()) {
        auto* d = static_cast<types::Double*>(v);
        auto* r = num::newDouble(td, d->isComplex());
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i) {
                r->get()[i * cols + j] = d->get()[j * rows + i];
                if (d->isComplex())
                    r->getImg()[i * cols + j] = (conjugate ? -1 : 1) * d->getImg()[j * rows + i];
            }
        return r;
    }
    if (v->isBool()) {
        auto* r = new types::Bool(cols, rows);
        transposeArray(static_cast<types::Bool*>(v), r, rows, cols);
        return r;
    }
    if (v->isString()) {
        auto* r = new types::String(cols, rows);
        transposeArray(static_cast<types::String*>(v), r, rows, cols);
        return r;
    }
    if (v->isInt()) {
        // Going through a view handles all eight integer types with one loop; newInt restores the
        // original type.
        num::View w = num::view(v, "");
        std::vector<double> tmp(static_cast<size_t>(w.size));
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i) tmp[static_cast<size_t>(i * cols + j)] = w.re[j * rows + i];
        return num::newInt(w.intType, td, tmp.data());
    }
    throw ShellError(fillText(gettext("Operator %s is not defined for type %s"),
                              {conjugate ? "'" : ".'", num::typeName(v)}));
}

// Decides a condition: it holds when no element is zero, and an empty value is false.
bool isTrue(Value& v) {
    if (v.isScalar()) return v.scalarValue() != 0;
    InternalType* p = v.get();
    if (p->isBool()) {
        auto* b = static_cast<types::Bool*>(p);
        // Without this test the loop would not run and an empty matrix would count as true.
        if (b->getSize() == 0) return false;
        for (int i = 0; i < b->getSize(); ++i)
            if (!b->get(i)) return false;
        return true;
    }
    if (!num::isNumeric(p)) throw ShellError(fillText(gettext("A condition must be numeric or boolean, not %s"),
                                                      {num::typeName(p)}));
    num::View w = num::view(p, "");
    if (w.size == 0) return false;
    for (int i = 0; i < w.size; ++i)
        if (w.re[i] == 0 && w.imAt(i) == 0) return false;
    return true;
}

}  // namespace zelvan
