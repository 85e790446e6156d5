// Constructors, shape queries and conversions.
#include <cblas.h>

#include <cmath>
#include <limits>
#include <random>

#include "builtins/args.hxx"
#include "builtins/builtins.hxx"

namespace zelvan {

using types::InternalType;
using types::typed_list;

namespace {

// One generator serves both rand and randn, so reseeding through either name restarts the stream
// of the other. The fixed seed 0 means a new process draws the same numbers until "seed" is used.
std::mt19937_64& rng() {
    static std::mt19937_64 g(0);
    return g;
}

// Builds a real array of any shape and fills it by linear position, so the number of dimensions
// does not matter. zeros, ones and eye start from it.
types::Double* filled(const num::Dims& d, double v) {
    types::Double* r = num::newDouble(d, false);
    for (int i = 0; i < r->getSize(); ++i) r->get()[i] = v;
    return r;
}

// Registers a name that yields one fixed scalar. v is captured by value because the lambda runs
// long after this call has returned. Any argument is refused, so pi(2) raises an error.
void constant(Interpreter& I, const char* name, double v, const char* help) {
    I.addBuiltin(name, [v](Interpreter&, typed_list& in, int, typed_list& out) {
        if (!in.empty()) throw ShellError(fillText(gettext("Wrong number of input arguments: %d expected"), {"0"}));
        out.push_back(new types::Double(v));
    }, help);
}

// Like the numeric constants, true and false take no arguments: true(1, 7)
// is refused rather than a scalar true.
void booleanConstant(Interpreter& I, const char* name, bool v, const char* help) {
    // The same pattern as constant, except that each call pushes a new Bool instead of a Double.
    I.addBuiltin(name, [v](Interpreter&, typed_list& in, int, typed_list& out) {
        if (!in.empty()) throw ShellError(fillText(gettext("Wrong number of input arguments: %d expected"), {"0"}));
        out.push_back(new types::Bool(v));
    }, help);
}

// Registers a generator for the distribution Dist with its default parameters: 0 to 1 for the
// uniform one, mean 0 and deviation 1 for the normal one. Captured name is only a pointer, so
// callers must pass a string that outlives the registration, such as a literal.
template <typename Dist>
void randomBuiltin(Interpreter& I, const char* name, const char* help) {
    I.addBuiltin(name, [name](Interpreter&, typed_list& in, int, typed_list& out) {
        // A string as first argument selects the seeding form, which must be exactly "seed" plus
        // one value. It returns without pushing a result; other calls read the arguments as
        // dimensions.
        if (!in.empty() && in[0]->isString()) {
            if (args::text(name, in, 1) != "seed" || in.size() != 2)
                throw ShellError(fillText(gettext("%s: Wrong value for input argument #%d: \"%s\" expected"),
                                          {name, "1", "seed"}));
            rng().seed(static_cast<uint64_t>(args::scalar(name, in, 2)));
            return;
        }
        num::Dims d = args::dims(name, in, 0);
        types::Double* r = num::newDouble(d, false);
        // A fresh distribution per call matters for the normal one, which may keep a spare value
        // between draws. Made here, it cannot carry a number from before a reseed into the next
        // result.
        Dist dist;
        for (int i = 0; i < r->getSize(); ++i) r->get()[i] = dist(rng());
        out.push_back(r);
    }, help);
}

// Compares shape first, so the loops below can index both sides with a single size. Strings match
// strings only, numeric values are compared element by element, and whatever is neither is equal
// only to the very same object. Numeric classes are not compared here: assertEqual checks the type
// string itself before it gets this far.
bool sameValues(InternalType* a, InternalType* b, bool nanEqual) {
    if (num::dimsOf(a) != num::dimsOf(b)) return false;
    if (a->isString() || b->isString()) {
        if (!a->isString() || !b->isString()) return false;
        auto* sa = static_cast<types::String*>(a);
        auto* sb = static_cast<types::String*>(b);
        for (int i = 0; i < sa->getSize(); ++i)
            if (sa->get(i) != sb->get(i)) return false;
        return true;
    }
    if (!num::isNumeric(a) || !num::isNumeric(b)) return a == b;
    num::View x = num::view(a, ""), y = num::view(b, "");
    for (int i = 0; i < x.size; ++i) {
        // NaN == NaN is false in C++, so without nanEqual a NaN makes the arrays differ. With it,
        // real and imaginary parts are each allowed to be NaN on both sides.
        bool re = x.re[i] == y.re[i] || (nanEqual && std::isnan(x.re[i]) && std::isnan(y.re[i]));
        // imAt is asked for both operands, whether or not they are complex, so a real array can be
        // set against a complex one.
        bool im = x.imAt(i) == y.imAt(i) || (nanEqual && std::isnan(x.imAt(i)) && std::isnan(y.imAt(i)));
        if (!re || !im) return false;
    }
    return true;
}

}  // namespace

// Opens the file-local comparison to assertEqual in testing.cpp, which passes nanEqual as true,
// while isequal passes false.
bool valuesEqual(InternalType* a, InternalType* b, bool nanEqual) { return sameValues(a, b, nanEqual); }

// Each lambda reads its arguments from in and pushes new result objects to out; nout is the number
// of outputs the caller asked for. The args helpers count arguments from 1, so args::integer(...,
// 2) reads in[1].
void registerMatrixBuiltins(Interpreter& I) {
    constant(I, "pi", M_PI, "pi: the constant 3.14159...");
    constant(I, "Inf", std::numeric_limits<double>::infinity(), "Inf: infinity");
    constant(I, "NaN", std::numeric_limits<double>::quiet_NaN(), "NaN: not a number");
    constant(I, "eps", std::numeric_limits<double>::epsilon(), "eps: the distance from 1 to the next double");
    booleanConstant(I, "true", true, "true: the boolean true");
    booleanConstant(I, "false", false, "false: the boolean false");

    I.addBuiltin("size", [](Interpreter&, typed_list& in, int nout, typed_list& out) {
        args::count("size", in, 1, 2);
        num::Dims d = num::dimsOf(in[0]);
        if (in.size() == 2) {
            int k = args::integer("size", in, 2);
            if (k < 1) args::wrongType("size", 2, gettext_noop("A positive integer"));
            // A dimension past the stored ones has extent 1, not an error: for a 2x3 matrix,
            // size(x, 2) is 3 and size(x, 3) is 1.
            out.push_back(new types::Double(k <= static_cast<int>(d.size()) ? d[k - 1] : 1.0));
            return;
        }
        // With one output or none requested, all extents go into a single row vector. Only [r, c,
        // ...] = size(x) reaches the loop further down.
        if (nout <= 1) {
            auto* r = new types::Double(1, static_cast<int>(d.size()));
            for (size_t i = 0; i < d.size(); ++i) r->get()[i] = d[i];
            out.push_back(r);
            return;
        }
        // The last output takes in the extents that have no output of their own, so the product of
        // the outputs remains the element count. For 2x3x4, two outputs give 2 and 3 * 4 = 12, and
        // four outputs give 2, 3, 4 and 1.
        for (int i = 0; i < nout; ++i) {
            double v = 1;
            if (i < static_cast<int>(d.size())) v = d[i];
            if (i == nout - 1)
                for (size_t j = static_cast<size_t>(nout); j < d.size(); ++j) v *= d[j];
            out.push_back(new types::Double(v));
        }
    }, "size(x [, dim]): dimensions of x; [r, c] = size(x)");
    I.addBuiltin("numel", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("numel", in, 1, 1);
        out.push_back(new types::Double(num::sizeOf(num::dimsOf(in[0]))));
    }, "numel(x): number of elements");
    I.addBuiltin("length", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("length", in, 1, 1);
        num::Dims d = num::dimsOf(in[0]);
        int m = 0;
        for (int x : d) m = std::max(m, x);
        // The largest extent alone would be wrong for an empty array: 0x5 has m = 5 but holds
        // nothing, so the element count decides first.
        out.push_back(new types::Double(num::sizeOf(d) == 0 ? 0 : m));
    }, "length(x): largest dimension (0 when empty)");
    I.addBuiltin("ndims", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("ndims", in, 1, 1);
        out.push_back(new types::Double(static_cast<double>(num::dimsOf(in[0]).size())));
    }, "ndims(x): number of dimensions");
    I.addBuiltin("isempty", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("isempty", in, 1, 1);
        out.push_back(new types::Bool(num::sizeOf(num::dimsOf(in[0])) == 0));
    }, "isempty(x): true when x has no elements");
    I.addBuiltin("zeros", [](Interpreter&, typed_list& in, int, typed_list& out) {
        out.push_back(filled(args::dims("zeros", in, 0), 0));
    }, "zeros(m, n, ...): matrix of zeros");
    I.addBuiltin("ones", [](Interpreter&, typed_list& in, int, typed_list& out) {
        out.push_back(filled(args::dims("ones", in, 0), 1));
    }, "ones(m, n, ...): matrix of ones");
    I.addBuiltin("eye", [](Interpreter&, typed_list& in, int, typed_list& out) {
        num::Dims d = args::dims("eye", in, 0);
        // The diagonal below is defined by d[0] and d[1] alone, so shapes with more dimensions are
        // refused.
        if (d.size() != 2) throw ShellError(fillText(gettext("%s: Wrong size for input arguments: 2-D expected"),
                                                     {"eye"}));
        types::Double* r = filled(d, 0);
        // Storage is column by column, so diagonal element i lies at i * rows + i. For eye(2, 3)
        // that sets positions 0 and 3, and the smaller extent ends the loop. The cast comes before
        // the multiplication so that the offset is not computed in int.
        for (int i = 0; i < std::min(d[0], d[1]); ++i) r->get()[static_cast<size_t>(i) * d[0] + i] = 1;
        out.push_back(r);
    }, "eye(m [, n]): identity matrix");
    randomBuiltin<std::uniform_real_distribution<double>>(I, "rand", "rand(m, n, ...): uniform random numbers in [0, 1); rand(\"seed\", n)");
    randomBuiltin<std::normal_distribution<double>>(I, "randn", "randn(m, n, ...): normal random numbers; randn(\"seed\", n)");
    I.addBuiltin("linspace", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("linspace", in, 2, 3);
        double a = args::scalar("linspace", in, 1), b = args::scalar("linspace", in, 2);
        int n = in.size() == 3 ? args::integer("linspace", in, 3) : 100;
        // A count of zero or less is treated as 1 instead of raising an error.
        if (n < 1) n = 1;
        auto* r = new types::Double(1, n);
        // A single point is b, which also keeps n - 1 = 0 out of the division. Otherwise
        // linspace(0, 1, 5) gives 0 + 1 * 2 / 4 = 0.5 at i = 2.
        for (int i = 0; i < n; ++i) r->get()[i] = n == 1 ? b : a + (b - a) * i / (n - 1);
        out.push_back(r);
    }, "linspace(a, b [, n]): n equally spaced points from a to b (n = 100)");
    I.addBuiltin("reshape", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("reshape", in, 2, 1 << 20);
        num::Dims d = args::dims("reshape", in, 1);
        // One scalar size asks for a column: reshape(x, 6) means 6x1. A size vector has more than
        // one element and keeps the dimensions it lists.
        if (in.size() == 2 && num::sizeOf(num::dimsOf(in[1])) == 1) d = {d[0], 1};
        // The element count must stay the same: a 2x3 matrix can become 3x2 or 6x1, but not 4x2.
        // This test runs before the type test, so a wrong size is reported first.
        if (num::sizeOf(d) != num::sizeOf(num::dimsOf(in[0])))
            throw ShellError(fillText(gettext("%s: Wrong size: %s cannot become %s"),
                                      {"reshape", num::dimsText(num::dimsOf(in[0])), num::dimsText(d)}));
        if (!in[0]->isGenericType() || in[0]->isUserType()) args::wrongType("reshape", 1, gettext_noop("A matrix"));
        // The result is created with the complexity of the source, so that the imaginary part has
        // a place to go when the double branch copies it.
        InternalType* r = num::newLike(in[0], d, in[0]->isComplex());
        // same element order: copy through linear positions
        num::View w = num::isNumeric(in[0]) ? num::view(in[0], "") : num::View();
        if (in[0]->isString()) {
            auto* s = static_cast<types::String*>(in[0]);
            for (int i = 0; i < s->getSize(); ++i) static_cast<types::String*>(r)->get()[i] = s->get(i);
        } else if (r->isDouble()) {
            auto* dr = static_cast<types::Double*>(r);
            std::copy(w.re, w.re + w.size, dr->get());
            if (w.complex) std::copy(w.im, w.im + w.size, dr->getImg());
        } else if (r->isBool()) {
            for (int i = 0; i < w.size; ++i) static_cast<types::Bool*>(r)->get()[i] = w.re[i] != 0;
        } else {
            // What is neither string, double nor boolean is rebuilt by newInt, which makes its own
            // array from the source type and w.re. The array from newLike has to be released first
            // or it would leak.
            delete r;
            r = num::newInt(in[0]->getType(), d, w.re);
        }
        out.push_back(r);
    }, "reshape(x, m, n, ...): same elements in a new shape");
    I.addBuiltin("kron", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("kron", in, 2, 2);
        num::View a = args::numeric("kron", in, 1), b = args::numeric("kron", in, 2);
        if (a.dims.size() != 2 || b.dims.size() != 2) throw ShellError(fillText(gettext("%s: 2-D matrices expected"),
                                                                                {"kron"}));
        const int ar = a.dims[0], ac = a.dims[1], br = b.dims[0], bc = b.dims[1];
        // The result has one br-by-bc block per element of a: a 2x2 with a 3x3 gives 6x6.
        const int R = num::extentProduct(ar, br), C = num::extentProduct(ac, bc);
        const bool complex = a.complex || b.complex;
        auto* r = new types::Double(R, C, complex);
        // Walks the blocks (i, j) of the result and, within each, the columns q of b. With a 2x2,
        // b 3x3 and R = 6, block (1, 1) at q = 2 starts at (1 * 3 + 2) * 6 + 1 * 3 = 33, which is
        // row 3 of column 5, counted from 0.
        for (int j = 0; j < ac; ++j)
            for (int i = 0; i < ar; ++i)
                for (int q = 0; q < bc; ++q) {
                    // column q of block (i, j) = a(i, j) * b(:, q)
                    double* dst = r->get() + (static_cast<size_t>(j) * bc + q) * R + static_cast<size_t>(i) * br;
                    const double* src = b.re + q * br;
                    const double are = a.re[j * ar + i];
                    // When both operands are real, r was created without an imaginary part, so
                    // this branch must leave before getImg is used below.
                    if (!complex) {
                        cblas_daxpy(br, are, src, 1, dst, 1);
                        continue;
                    }
                    const double aim = a.imAt(j * ar + i);
                    double* dsti = r->getImg() + (static_cast<size_t>(j) * bc + q) * R + static_cast<size_t>(i) * br;
                    // Complex multiplication written out: (1+2i) * (3+4i) gives 3 - 8 = -5 and 4 +
                    // 6 = 10. One operand may still be real here, hence imAt for both.
                    for (int p = 0; p < br; ++p) {
                        double bre = src[p], bim = b.imAt(q * br + p);
                        dst[p] = are * bre - aim * bim;
                        dsti[p] = are * bim + aim * bre;
                    }
                }
        // Complex operands can have a real product, as i * i = -1, so the result is handed to
        // simplifyComplex before it is returned.
        if (complex) num::simplifyComplex(r);
        out.push_back(r);
    }, "kron(a, b): Kronecker product");
    I.addBuiltin("isequal", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("isequal", in, 2, 1 << 20);
        // A GPU matrix would compare by identity: equal contents would give false.
        for (InternalType* v : in)
            if (v->isUserType())
                throw ShellError(fillText(gettext("%s: values of type %s cannot be compared (use %s)"),
                                          {"isequal", num::typeName(v), "gpuGetData"}));
        bool eq = true;
        // Each argument is compared with the first one, and the loop stops at the first
        // difference. NaN does not equal NaN here, so isequal(x, x) is false for a numeric x that
        // contains one.
        for (size_t i = 1; i < in.size() && eq; ++i) eq = sameValues(in[0], in[i], false);
        out.push_back(new types::Bool(eq));
    }, "isequal(a, b, ...): true when all have the same size and values");
    I.addBuiltin("typeof", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("typeof", in, 1, 1);
        out.push_back(new types::String(in[0]->getTypeStr().c_str()));
    }, "typeof(x): type string (\"constant\", \"boolean\", \"string\", \"int8\", ...)");
    I.addBuiltin("isreal", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("isreal", in, 1, 1);
        out.push_back(new types::Bool(num::isNumeric(in[0]) && !in[0]->isComplex()));
    }, "isreal(x): true for a numeric value without imaginary part");
    I.addBuiltin("iscomplex", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("iscomplex", in, 1, 1);
        out.push_back(new types::Bool(in[0]->isDouble() && in[0]->isComplex()));
    }, "iscomplex(x): true for a complex matrix");
    I.addBuiltin("double", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("double", in, 1, 1);
        num::View w = args::numeric("double", in, 1);
        // The result takes the shape and complexity of the view, and the elements are copied, so
        // it shares no storage with the argument.
        types::Double* r = num::newDouble(w.dims, w.complex);
        std::copy(w.re, w.re + w.size, r->get());
        if (w.complex) std::copy(w.im, w.im + w.size, r->getImg());
        out.push_back(r);
    }, "double(x): conversion to a double matrix");
    const std::pair<const char*, InternalType::OrvaneType> ints[] = {
        {"int8", InternalType::OrvaneInt8},   {"int16", InternalType::OrvaneInt16},
        {"int32", InternalType::OrvaneInt32}, {"int64", InternalType::OrvaneInt64},
        {"uint8", InternalType::OrvaneUInt8}, {"uint16", InternalType::OrvaneUInt16},
        {"uint32", InternalType::OrvaneUInt32}, {"uint64", InternalType::OrvaneUInt64}};
    // One conversion builtin per table row. The lambda captures name and t by value because the
    // table is local and is gone by the time the builtin is called.
    for (const auto& it : ints) {
        const char* name = it.first;
        InternalType::OrvaneType t = it.second;
        I.addBuiltin(name, [name, t](Interpreter&, typed_list& in, int, typed_list& out) {
            args::count(name, in, 1, 1);
            num::View w = args::numeric(name, in, 1);
            // Only the real parts are passed to newInt, so a complex argument is refused instead
            // of losing its imaginary part silently.
            if (w.complex) args::wrongType(name, 1, gettext_noop("A real value"));
            out.push_back(num::newInt(t, w.dims, w.re));
        }, std::string(name) + "(x): conversion (rounded to nearest, saturated)");
    }
}

}  // namespace zelvan
