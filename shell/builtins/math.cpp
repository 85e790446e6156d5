// Element-wise functions, reductions, norms and FFTs.
#include <fftw3.h>

#include <cmath>
#include <complex>
#include <functional>

#include "builtins/args.hxx"
#include "builtins/builtins.hxx"
#include "builtins/reduction.hxx"
#include "eval/operators.hxx"

// The LAPACK singular value routine, called by the Fortran convention: each argument goes by
// pointer and matrices are stored by columns, the same layout the shell's views use.
extern "C" void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda,
                        double* s, double* u, const int* ldu, double* vt, const int* ldvt, double* work,
                        const int* lwork, int* info);

namespace zelvan {

using cplx = std::complex<double>;
using types::InternalType;
using types::typed_list;

namespace {

using RealFn = std::function<double(double)>;
using ComplexFn = std::function<cplx(cplx)>;

// f over every element; the complex form is used for complex input, or when
// a real element lies outside the real domain (sqrt(-1), log(-1)).
void elementwise(Interpreter& I, const char* name, RealFn rf, ComplexFn cf, std::function<bool(double)> realDomain,
                 const char* help) {
    // The lambda keeps its own copies of rf, cf and realDomain, but only the pointer to the name,
    // which therefore has to be a literal or live as long.
    I.addBuiltin(name, [=](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count(name, in, 1, 1);
        num::View w = args::numeric(name, in, 1);
        bool complex = w.complex;
        // One element outside the domain sends the whole array through the complex form: for
        // sqrt([4 -1]) the second element decides, and the results are 2 and i. An empty
        // realDomain means that real input stays real.
        if (!complex && realDomain)
            for (int i = 0; i < w.size && !complex; ++i) complex = !realDomain(w.re[i]);
        types::Double* r = num::newDouble(w.dims, complex && cf);
        if (complex && cf) {
            for (int i = 0; i < w.size; ++i) {
                // imAt is used and not im, because this branch is also reached with real input
                // that left the real domain.
                cplx v = cf(cplx(w.re[i], w.imAt(i)));
                r->get()[i] = v.real();
                r->getImg()[i] = v.imag();
            }
            num::simplifyComplex(r);
        } else {
            for (int i = 0; i < w.size; ++i) r->get()[i] = rf(w.re[i]);
        }
        out.push_back(r);
    }, help);
}

void sumProd(Interpreter& I, const char* name, bool product, const char* help) {
    I.addBuiltin(name, [=](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count(name, in, 1, 2);
        num::View w = args::numeric(name, in, 1);
        // A plain [] gives the neutral element, 0 for sum and 1 for prod. An explicit dimension
        // skips this and reduces in the normal way.
        if (w.size == 0 && in.size() == 1 && w.dims.size() == 2 && w.dims[0] == 0 && w.dims[1] == 0) {
            out.push_back(new types::Double(product ? 1.0 : 0.0));
            return;
        }
        Reduction r = layout(w.dims, reductionDim(w.dims, in, name, 1));
        types::Double* res = num::newDouble(r.outDims, w.complex);
        for (int o = 0; o < r.outer; ++o)
            for (int i = 0; i < r.inner; ++i) {
                // Starting from the neutral element also gives slices of length zero the value 0
                // or 1.
                cplx acc = product ? 1.0 : 0.0;
                for (int k = 0; k < r.len; ++k) {
                    int at = i + r.inner * (k + r.len * o);
                    cplx v(w.re[at], w.imAt(at));
                    acc = product ? acc * v : acc + v;
                }
                res->get()[o * r.inner + i] = acc.real();
                if (w.complex) res->getImg()[o * r.inner + i] = acc.imag();
            }
        if (w.complex) num::simplifyComplex(res);
        out.push_back(res);
    }, help);
}

void extremum(Interpreter& I, const char* name, bool isMax, const char* help) {
    I.addBuiltin(name, [=](Interpreter&, typed_list& in, int nout, typed_list& out) {
        args::count(name, in, 1, 3);
        auto better = [isMax](double a, double b) { return isMax ? a > b : a < b; };
        // A nonempty second argument selects the element-wise form. An empty one is only a
        // placeholder, as in max(x, [], 2), and falls through to the reduction.
        if (in.size() >= 2 && num::sizeOf(num::dimsOf(in[1])) > 0) {
            // element-wise max(a, b)
            num::View a = args::numeric(name, in, 1), b = args::numeric(name, in, 2);
            if (!a.isScalar() && !b.isScalar() && a.dims != b.dims)
                throw ShellError(fillText(gettext("%s: Inconsistent dimensions: %s and %s"),
                                          {name, num::dimsText(a.dims), num::dimsText(b.dims)}));
            num::Dims d = a.isScalar() ? b.dims : a.dims;
            types::Double* r = num::newDouble(d, false);
            for (int i = 0; i < r->getSize(); ++i) {
                // A scalar operand is repeated by reading its element 0 for each i, so max([1 5],
                // 3) compares 1 and 5 with the same 3 and gives [3 5].
                double x = a.re[a.isScalar() ? 0 : i], y = b.re[b.isScalar() ? 0 : i];
                // NaN loses against a number, and the result is NaN only if both are. On a tie the
                // first operand is kept.
                r->get()[i] = std::isnan(x) ? y : std::isnan(y) ? x : (better(y, x) ? y : x);
            }
            out.push_back(r);
            return;
        }
        num::View w = args::numeric(name, in, 1);
        if (w.size == 0) {
            out.push_back(num::emptyDouble());
            if (nout > 1) out.push_back(num::emptyDouble());
            return;
        }
        // The dimension is looked for at index 2 and not 1 as in sum, because it follows the empty
        // placeholder in the argument list.
        Reduction r = layout(w.dims, reductionDim(w.dims, in, name, 2));
        types::Double* res = num::newDouble(r.outDims, w.complex);
        types::Double* pos = num::newDouble(r.outDims, false);
        for (int o = 0; o < r.outer; ++o)
            for (int i = 0; i < r.inner; ++i) {
                int best = -1;
                double bestKey = 0;
                for (int k = 0; k < r.len; ++k) {
                    int at = i + r.inner * (k + r.len * o);
                    // Complex elements are ranked by modulus, yet the element itself is what gets
                    // stored below.
                    double key = w.complex ? std::abs(cplx(w.re[at], w.im[at])) : w.re[at];
                    // A NaN must be skipped before it can become the best: comparisons with it are
                    // false, so no later element could replace it.
                    if (std::isnan(key)) continue;
                    // The strict comparison keeps the first of equal elements: max([2 5 5]) gives
                    // 5 at position 2.
                    if (best < 0 || better(key, bestKey)) {
                        best = k;
                        bestKey = key;
                    }
                }
                // If the slice held nothing but NaN, best is still -1; the first element, itself
                // NaN, is then returned with position 1.
                int at = best < 0 ? i + r.inner * r.len * o : i + r.inner * (best + r.len * o);
                res->get()[o * r.inner + i] = w.re[at];
                if (w.complex) res->getImg()[o * r.inner + i] = w.im[at];
                pos->get()[o * r.inner + i] = best < 0 ? 1 : best + 1;
            }
        out.push_back(res);
        // The positions are always filled in but handed over only on request; otherwise this is
        // their last owner and must free them.
        if (nout > 1) out.push_back(pos);
        else delete pos;
    }, help);
}

double matrixTwoNorm(const num::View& w) {
    if (w.complex) throw ShellError(fillText(gettext("%s: the 2-norm of a complex matrix is not supported; use %s"),
                                             {"norm", "norm(x, \"fro\")"}));
    int m = w.dims[0], n = w.dims[1];
    // The elements are copied because dgesvd overwrites its matrix, and w refers to the caller's
    // argument.
    std::vector<double> a(w.re, w.re + w.size), s(static_cast<size_t>(std::min(m, n)));
    int lwork = -1, info = 0, one = 1;
    double query = 0, dummy = 0;
    // Job N asks for singular values only, so U and VT are not touched and a single dummy with
    // leading dimension 1 can stand in for both.
    const char job = 'N';
    // With lwork at -1 this call only reports the best workspace size in query; the second call
    // does the computation with a buffer of that size.
    dgesvd_(&job, &job, &m, &n, a.data(), &m, s.data(), &dummy, &one, &dummy, &one, &query, &lwork, &info);
    lwork = static_cast<int>(query);
    std::vector<double> work(static_cast<size_t>(std::max(lwork, 1)));
    dgesvd_(&job, &job, &m, &n, a.data(), &m, s.data(), &dummy, &one, &dummy, &one, work.data(), &lwork, &info);
    if (info != 0) throw ShellError(fillText(gettext("%s: the singular value decomposition did not converge"),
                                             {"norm"}));
    // dgesvd returns the singular values in descending order, so the first one is the 2-norm.
    return s.empty() ? 0 : s[0];
}

void fftBuiltin(Interpreter& I, const char* name, bool inverse, const char* help) {
    I.addBuiltin(name, [=](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count(name, in, 1, 1);
        num::View w = args::numeric(name, in, 1);
        // Returning early also guarantees a length of at least 1 for the scaling by 1 / n further
        // down.
        if (w.size == 0) {
            out.push_back(num::emptyDouble());
            return;
        }
        // along the first non-singleton dimension
        Reduction r = layout(w.dims, reductionDim(w.dims, in, name, 1));
        std::vector<fftw_complex> buf(static_cast<size_t>(w.size));
        // FFTW works on interleaved real and imaginary parts, so the separate arrays are merged
        // into buf, which is then transformed in place.
        for (int i = 0; i < w.size; ++i) {
            buf[i][0] = w.re[i];
            buf[i][1] = w.imAt(i);
        }
        const int n = r.len;
        const int howmany = r.inner;
        for (int o = 0; o < r.outer; ++o) {
            // Each block holds inner * len elements; the offset is computed in size_t so that the
            // product does not overflow an int.
            fftw_complex* base = buf.data() + static_cast<size_t>(o) * r.inner * r.len;
            // Within a block the inner signals are interleaved: samples of one signal lie r.inner
            // apart and neighbouring signals start 1 apart. A 2 by 3 matrix along its columns
            // becomes three blocks with one signal of length 2 each. FFTW_ESTIMATE matters because
            // the data is already in the buffer, and planning with FFTW_MEASURE would overwrite
            // it.
            fftw_plan p = fftw_plan_many_dft(1, &n, howmany, base, nullptr, r.inner, 1, base, nullptr, r.inner, 1,
                                             inverse ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_ESTIMATE);
            fftw_execute(p);
            fftw_destroy_plan(p);
        }
        types::Double* res = num::newDouble(w.dims, true);
        // FFTW does not normalize, so a forward and a backward transform together multiply by n.
        // Dividing in the inverse makes ifft(fft(x)) give x back, up to rounding.
        const double scale = inverse ? 1.0 / n : 1.0;
        for (int i = 0; i < w.size; ++i) {
            res->get()[i] = buf[i][0] * scale;
            res->getImg()[i] = buf[i][1] * scale;
        }
        num::simplifyComplex(res);
        out.push_back(res);
    }, help);
}

}  // namespace

void registerMathBuiltins(Interpreter& I) {
    I.addBuiltin("abs", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("abs", in, 1, 1);
        num::View w = args::numeric("abs", in, 1);
        types::Double* r = num::newDouble(w.dims, false);
        for (int i = 0; i < w.size; ++i) r->get()[i] = w.complex ? std::abs(cplx(w.re[i], w.im[i])) : std::fabs(w.re[i]);
        out.push_back(r);
    }, "abs(x): absolute value (modulus)");
    auto part = [&I](const char* name, int which, const char* help) {
        I.addBuiltin(name, [=](Interpreter&, typed_list& in, int, typed_list& out) {
            args::count(name, in, 1, 1);
            num::View w = args::numeric(name, in, 1);
            // Only conj of complex input needs an imaginary part; conj of real input is simply a
            // copy.
            types::Double* r = num::newDouble(w.dims, which == 2 && w.complex);
            for (int i = 0; i < w.size; ++i) r->get()[i] = which == 1 ? w.imAt(i) : w.re[i];
            if (which == 2 && w.complex)
                for (int i = 0; i < w.size; ++i) r->getImg()[i] = -w.im[i];
            out.push_back(r);
        }, help);
    };
    part("real", 0, "real(x): real part");
    part("imag", 1, "imag(x): imaginary part");
    part("conj", 2, "conj(x): complex conjugate");
    elementwise(I, "sqrt", [](double x) { return std::sqrt(x); }, [](cplx z) { return std::sqrt(z); },
                [](double x) { return x >= 0 || std::isnan(x); }, "sqrt(x): square root");
    elementwise(I, "exp", [](double x) { return std::exp(x); }, [](cplx z) { return std::exp(z); }, nullptr, "exp(x): exponential");
    elementwise(I, "log", [](double x) { return std::log(x); }, [](cplx z) { return std::log(z); },
                [](double x) { return x >= 0 || std::isnan(x); }, "log(x): natural logarithm");
    elementwise(I, "sin", [](double x) { return std::sin(x); }, [](cplx z) { return std::sin(z); }, nullptr, "sin(x): sine");
    elementwise(I, "cos", [](double x) { return std::cos(x); }, [](cplx z) { return std::cos(z); }, nullptr, "cos(x): cosine");
    elementwise(I, "tan", [](double x) { return std::tan(x); }, [](cplx z) { return std::tan(z); }, nullptr, "tan(x): tangent");
    // Rounds the two parts separately, so floor(1.5-2.5i) is 1-3i. The parameter type also picks
    // the double overload of std::floor and the others.
    auto rounding = [](double (*f)(double)) {
        return [f](cplx z) { return cplx(f(z.real()), f(z.imag())); };
    };
    elementwise(I, "floor", [](double x) { return std::floor(x); }, rounding(std::floor), nullptr, "floor(x): round toward -Inf");
    elementwise(I, "ceil", [](double x) { return std::ceil(x); }, rounding(std::ceil), nullptr, "ceil(x): round toward +Inf");
    elementwise(I, "round", [](double x) { return std::round(x); }, rounding(std::round), nullptr, "round(x): round to nearest (halves away from 0)");
    elementwise(I, "fix", [](double x) { return std::trunc(x); }, rounding(std::trunc), nullptr, "fix(x): round toward 0");
    I.addBuiltin("mod", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("mod", in, 2, 2);
        num::View a = args::numeric("mod", in, 1), b = args::numeric("mod", in, 2);
        // The message names the first complex operand: argument 1 if a is complex, otherwise
        // argument 2.
        if (a.complex || b.complex) args::wrongType("mod", a.complex ? 1 : 2, gettext_noop("A real value"));
        if (!a.isScalar() && !b.isScalar() && a.dims != b.dims)
            throw ShellError(fillText(gettext("%s: Inconsistent dimensions: %s and %s"),
                                      {"mod", num::dimsText(a.dims), num::dimsText(b.dims)}));
        num::Dims d = a.isScalar() ? b.dims : a.dims;
        types::Double* r = num::newDouble(d, false);
        for (int i = 0; i < r->getSize(); ++i) {
            double x = a.re[a.isScalar() ? 0 : i], y = b.re[b.isScalar() ? 0 : i];
            // Flooring the quotient gives the result the sign of the divisor: mod(-7, 3) is -7 + 3
            // * 3 = 2 and mod(7, -3) is 7 - 3 * 3 = -2. A zero divisor is handled first, as x / 0
            // would end in NaN or infinity.
            r->get()[i] = y == 0 ? x : x - std::floor(x / y) * y;
        }
        out.push_back(r);
    }, "mod(a, b): remainder a - floor(a./b).*b (mod(a, 0) is a)");
    sumProd(I, "sum", false, "sum(x [, dim]): sum along the first non-singleton dimension");
    sumProd(I, "prod", true, "prod(x [, dim]): product along the first non-singleton dimension");
    extremum(I, "max", true, "max(x [, [], dim]), max(a, b), [m, k] = max(x): largest elements");
    extremum(I, "min", false, "min(x [, [], dim]), min(a, b), [m, k] = min(x): smallest elements");
    I.addBuiltin("norm", [](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count("norm", in, 1, 2);
        num::View w = args::numeric("norm", in, 1);
        if (w.dims.size() != 2) throw ShellError(fillText(gettext("%s: 2-D matrix expected"), {"norm"}));
        // kind and p together select the norm: kind is 2 by default, fro or inf when given as
        // text, and p for a finite number, which then sits in the variable p.
        std::string kind = "2";
        double p = 2;
        if (in.size() == 2) {
            if (in[1]->isString()) {
                kind = args::text("norm", in, 2);
                if (kind == "inf" || kind == "Inf") kind = "inf";
                else if (kind != "fro")
                    throw ShellError(
                        fillText(gettext("%s: Wrong value for input argument #%d: \"%s\" or \"%s\" expected"),
                                 {"norm", "2", "fro", "inf"}));
            } else {
                p = args::scalar("norm", in, 2);
                kind = std::isinf(p) ? "inf" : "p";
            }
        }
        auto mag = [&](int i) { return std::abs(cplx(w.re[i], w.imAt(i))); };
        double result = 0;
        bool vector = w.dims[0] == 1 || w.dims[1] == 1;
        // The Frobenius norm and the default norm of a vector are the same sum of squares, so
        // vectors avoid the singular value decomposition.
        if (kind == "fro" || (vector && kind == "2")) {
            for (int i = 0; i < w.size; ++i) result += mag(i) * mag(i);
            result = std::sqrt(result);
        } else if (vector) {
            if (kind == "inf") {
                for (int i = 0; i < w.size; ++i) result = std::max(result, mag(i));
            } else {
                for (int i = 0; i < w.size; ++i) result += std::pow(mag(i), p);
                // The general p-norm of a vector: [3 4] with p = 1 gives 7, and with p = 2 it
                // gives sqrt(9 + 16) = 5.
                result = std::pow(result, 1 / p);
            }
        } else if (kind == "2" || (kind == "p" && p == 2)) {
            result = matrixTwoNorm(w);
        } else if (kind == "p" && p == 1) {
            // The 1-norm of a matrix is its largest column sum of magnitudes: for [1 2; 3 4] the
            // larger of 4 and 6.
            for (int j = 0; j < w.dims[1]; ++j) {
                double s = 0;
                for (int i = 0; i < w.dims[0]; ++i) s += mag(j * w.dims[0] + i);
                result = std::max(result, s);
            }
        } else if (kind == "inf") {
            // The infinity norm is the largest row sum: for [1 2; 3 4] the larger of 3 and 7. The
            // index still steps by the row count because storage is by columns.
            for (int i = 0; i < w.dims[0]; ++i) {
                double s = 0;
                for (int j = 0; j < w.dims[1]; ++j) s += mag(j * w.dims[0] + i);
                result = std::max(result, s);
            }
        } else {
            throw ShellError(fillText(gettext("%s: only the 1, 2, Inf and \"fro\" norms of a matrix are supported"),
                                      {"norm"}));
        }
        out.push_back(new types::Double(result));
    }, "norm(x [, p]): vector or matrix norm (p = 1, 2, Inf, \"fro\")");
    fftBuiltin(I, "fft", false, "fft(x): discrete Fourier transform along the first non-singleton dimension");
    fftBuiltin(I, "ifft", true, "ifft(x): inverse discrete Fourier transform");
}

}  // namespace zelvan
