// Statistics, searching, sorting, tests of elements and values as text.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numeric>
#include <string>
#include <vector>

#include "builtins/args.hxx"
#include "builtins/builtins.hxx"
#include "builtins/reduction.hxx"

namespace zelvan {

using cplx = std::complex<double>;
using types::InternalType;
using types::typed_list;

namespace {

// True for exactly 0 by 0, the shape of []. Other empty shapes such as 0 by 3 still go through the
// normal reduction.
bool isZero2x0(const num::View& w) { return w.dims.size() == 2 && w.dims[0] == 0 && w.dims[1] == 0; }

// mean and cumsum: along the first non-singleton dimension or the given one.
void meanBuiltin(Interpreter&, typed_list& in, int, typed_list& out) {
    args::count("mean", in, 1, 2);
    num::View w = args::numeric("mean", in, 1);
    // Without a dimension, mean([]) is a single NaN. An explicit dimension skips this shortcut and
    // takes the general path.
    if (isZero2x0(w) && in.size() == 1) {
        out.push_back(new types::Double(std::nan("")));
        return;
    }
    Reduction r = layout(w.dims, reductionDim(w.dims, in, "mean", 1));
    types::Double* res = num::newDouble(r.outDims, w.complex);
    for (int o = 0; o < r.outer; ++o)
        for (int i = 0; i < r.inner; ++i) {
            cplx acc = 0;
            for (int k = 0; k < r.len; ++k) {
                // Elements are stored column by column. inner is the step between neighbours along
                // the reduced dimension, i picks one of the interleaved slices and o the block.
                // With inner 2 and len 3, i = 1, k = 2, o = 0 gives 1 + 2 * 2 = 5, the last
                // element of a 2 by 3 matrix reduced along its rows.
                const int at = i + r.inner * (k + r.len * o);
                acc += cplx(w.re[at], w.imAt(at));
            }
            // A slice of length zero divides 0 by 0 here and so yields NaN, in line with the
            // shortcut for [].
            acc /= static_cast<double>(r.len);
            res->get()[o * r.inner + i] = acc.real();
            if (w.complex) res->getImg()[o * r.inner + i] = acc.imag();
        }
    if (w.complex) num::simplifyComplex(res);
    out.push_back(res);
}

void cumsumBuiltin(Interpreter&, typed_list& in, int, typed_list& out) {
    args::count("cumsum", in, 1, 2);
    num::View w = args::numeric("cumsum", in, 1);
    Reduction r = layout(w.dims, reductionDim(w.dims, in, "cumsum", 1));
    // The result keeps the shape of the input, unlike mean, because each partial sum is stored at
    // the place of the element it ends with.
    types::Double* res = num::newDouble(w.dims, w.complex);
    for (int o = 0; o < r.outer; ++o)
        for (int i = 0; i < r.inner; ++i) {
            // The running sum restarts for each slice, so [1 2; 3 4] along the first dimension
            // gives [1 2; 4 6].
            cplx acc = 0;
            for (int k = 0; k < r.len; ++k) {
                const int at = i + r.inner * (k + r.len * o);
                acc += cplx(w.re[at], w.imAt(at));
                res->get()[at] = acc.real();
                if (w.complex) res->getImg()[at] = acc.imag();
            }
        }
    if (w.complex) num::simplifyComplex(res);
    out.push_back(res);
}

// any and all: along a dimension for matrices, over everything for vectors.
void anyAll(Interpreter& I, const char* name, bool isAll, const char* help) {
    // The lambda copies the name pointer and not its characters, so callers must pass text that
    // outlives the registration, such as a literal.
    I.addBuiltin(name, [=](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count(name, in, 1, 2);
        num::View w = args::numeric(name, in, 1);
        const bool vector = w.dims.size() == 2 && (w.dims[0] == 1 || w.dims[1] == 1);
        // The shortcut applies only without a dimension argument. With one, even a vector is
        // reduced along that dimension.
        if ((vector || isZero2x0(w)) && in.size() == 1) {
            bool result = isAll;
            for (int i = 0; i < w.size; ++i) {
                const bool nonzero = w.re[i] != 0 || w.imAt(i) != 0;
                // One test serves both functions: any stops at the first nonzero element and all
                // at the first zero one. If nothing stops the loop the result stays isAll, so
                // empty input gives false for any and true for all. NaN counts as nonzero.
                if (nonzero != isAll) {
                    result = !isAll;
                    break;
                }
            }
            out.push_back(new types::Bool(result));
            return;
        }
        Reduction r = layout(w.dims, reductionDim(w.dims, in, name, 1));
        auto* res = new types::Bool(static_cast<int>(r.outDims.size()), r.outDims.data());
        for (int o = 0; o < r.outer; ++o)
            for (int i = 0; i < r.inner; ++i) {
                bool result = isAll;
                for (int k = 0; k < r.len; ++k) {
                    const int at = i + r.inner * (k + r.len * o);
                    const bool nonzero = w.re[at] != 0 || w.imAt(at) != 0;
                    if (nonzero != isAll) {
                        result = !isAll;
                        break;
                    }
                }
                res->get()[o * r.inner + i] = result;
            }
        out.push_back(res);
    }, help);
}

void elementTest(Interpreter& I, const char* name, bool (*test)(double), const char* help) {
    I.addBuiltin(name, [=](Interpreter&, typed_list& in, int, typed_list& out) {
        args::count(name, in, 1, 1);
        num::View w = args::numeric(name, in, 1);
        auto* r = new types::Bool(static_cast<int>(w.dims.size()), w.dims.data());
        // One matching part is enough: a complex element with a finite real part and a NaN
        // imaginary part is NaN for isnan.
        for (int i = 0; i < w.size; ++i) r->get()[i] = test(w.re[i]) || test(w.imAt(i));
        out.push_back(r);
    }, help);
}

// find(x [, n]): linear positions of the nonzero elements (a row for a row
// vector, else a column); [i, j] = find(x) gives rows and columns.
void findBuiltin(Interpreter&, typed_list& in, int nout, typed_list& out) {
    args::count("find", in, 1, 2);
    num::View w = args::numeric("find", in, 1);
    int limit = w.size;
    if (in.size() == 2) {
        limit = args::integer("find", in, 2);
        if (limit < 1) args::wrongType("find", 2, gettext_noop("A positive integer"));
    }
    std::vector<int> found;
    // The scan stops as soon as limit positions are found, so find(x, 1) does not read past the
    // first nonzero element.
    for (int i = 0; i < w.size && static_cast<int>(found.size()) < limit; ++i)
        if (w.re[i] != 0 || w.imAt(i) != 0) found.push_back(i);
    const int n = static_cast<int>(found.size());
    // A 1 by 1 input is deliberately not a row here; it takes the column branch.
    const bool row = w.dims.size() == 2 && w.dims[0] == 1 && w.dims[1] != 1;
    auto column = [&](auto value) {
        // Without hits, a nonempty input that is not a row asks for 0 by 1, and an empty one for 0
        // by 0.
        auto* r = row ? new types::Double(1, n) : new types::Double(n, n == 0 && w.size == 0 ? 0 : 1);
        for (int k = 0; k < n; ++k) r->get()[k] = value(found[static_cast<size_t>(k)]);
        return r;
    };
    // Zero rows cannot cause a division by zero below: there are then no elements, found is empty
    // and the lambdas are not called.
    const int rows = w.dims.empty() ? 0 : w.dims[0];
    if (nout < 2) {
        out.push_back(column([](int i) { return i + 1.0; }));
        return;
    }
    // Splits a zero-based linear position into a row and a column. In a 3 by 2 matrix position 4
    // gives row 4 % 3 + 1 = 2 and column 4 / 3 + 1 = 2. With more than two dimensions the trailing
    // ones are folded into the column number.
    out.push_back(column([rows](int i) { return static_cast<double>(i % rows + 1); }));
    out.push_back(column([rows](int i) { return static_cast<double>(i / rows + 1); }));
}

// sort(x [, dim] [, "ascend" | "descend"]) and [s, k] = sort(...): stable;
// NaN last when ascending, first when descending; complex by modulus, then
// argument.
void sortBuiltin(Interpreter&, typed_list& in, int nout, typed_list& out) {
    args::count("sort", in, 1, 3);
    num::View w = args::numeric("sort", in, 1);
    bool descending = false;
    // Collects x and any non-string argument, so that reductionDim finds the dimension right after
    // x wherever the mode word stands: sort(x, "descend", 2) works like sort(x, 2, "descend").
    typed_list dimArgs{in[0]};
    for (size_t k = 1; k < in.size(); ++k) {
        if (in[k]->isString()) {
            const std::string mode = args::text("sort", in, static_cast<int>(k + 1));
            if (mode != "ascend" && mode != "descend")
                throw ShellError(fillText(gettext("%s: Wrong value for input argument #%d: \"%s\" or \"%s\" expected"),
                                          {"sort", std::to_string(k + 1), "ascend", "descend"}));
            descending = mode == "descend";
        } else {
            dimArgs.push_back(in[k]);
        }
    }
    Reduction r = layout(w.dims, reductionDim(w.dims, dimArgs, "sort", 1));
    types::Double* res = num::newDouble(w.dims, w.complex);
    types::Double* pos = num::newDouble(w.dims, false);
    auto key = [&](int at) {
        // Pairs compare by modulus first and by argument on a tie. Real values get a constant
        // second part, which leaves the order to the value alone.
        return w.complex ? std::make_pair(std::abs(cplx(w.re[at], w.im[at])), std::arg(cplx(w.re[at], w.im[at])))
                         : std::make_pair(w.re[at], 0.0);
    };
    std::vector<int> order(static_cast<size_t>(r.len));
    for (int o = 0; o < r.outer; ++o)
        for (int i = 0; i < r.inner; ++i) {
            auto at = [&](int k) { return i + r.inner * (k + r.len * o); };
            // The permutation must start from 0, 1, 2, ... for each slice, as the sort below
            // leaves it shuffled and stability refers to this starting order.
            std::iota(order.begin(), order.end(), 0);
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                const auto ka = key(at(a)), kb = key(at(b));
                const bool na = std::isnan(ka.first), nb = std::isnan(kb.first);
                // NaN needs its own rule because comparisons with it are false, which would break
                // the strict ordering stable_sort requires. Two NaNs count as equal and keep their
                // order.
                if (na || nb) return descending ? (na && !nb) : (!na && nb);
                // Descending swaps the operands and does not reverse an ascending result, so equal
                // elements stay in input order. For [3 NaN 1 3] the positions are 3 1 4 2
                // ascending and 2 1 4 3 descending.
                return descending ? kb < ka : ka < kb;
            });
            for (int k = 0; k < r.len; ++k) {
                const int from = at(order[static_cast<size_t>(k)]);
                res->get()[at(k)] = w.re[from];
                if (w.complex) res->getImg()[at(k)] = w.im[from];
                pos->get()[at(k)] = order[static_cast<size_t>(k)] + 1;
            }
        }
    out.push_back(res);
    // The positions are built in either case; when the caller did not ask for them nothing else
    // owns the object, so it is freed here.
    if (nout > 1) out.push_back(pos);
    else delete pos;
}

std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string shortest(double v, int digits) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v < 0 ? "-Inf" : "Inf";
    // Whole numbers bypass %g, which would turn 123456 at five digits into 1.2346e+05. From 1e15
    // on the general format takes over.
    if (v == std::floor(v) && std::fabs(v) < 1e15) return format("%.0f", v);
    return format(("%." + std::to_string(digits) + "g").c_str(), v);
}

std::string complexText(double re, double im, int digits) {
    std::string s = shortest(re, digits);
    // The imaginary part is formatted without its sign, which is then used as the joining
    // operator: 1 and -2 give 1-2i. signbit keeps a negative zero visible as -0i.
    const std::string i = shortest(std::fabs(im), digits);
    return s + (im < 0 || (im == 0 && std::signbit(im)) ? "-" : "+") + i + "i";
}

// num2str(x [, precision]): integers as integers, others with four decimals
// beyond their magnitude (as Octave does); a matrix gives one string per row.
void num2strBuiltin(Interpreter&, typed_list& in, int, typed_list& out) {
    args::count("num2str", in, 1, 2);
    if (in[0]->isString()) {
        out.push_back(in[0]->clone());
        return;
    }
    num::View w = args::numeric("num2str", in, 1);
    if (w.dims.size() > 2) throw ShellError(fillText(gettext("%s: 2-D matrix expected"), {"num2str"}));
    int digits = -1;
    if (in.size() == 2) {
        digits = args::integer("num2str", in, 2);
        if (digits < 1 || digits > 17) args::wrongType("num2str", 2, gettext_noop("An integer from 1 to 17"));
    }
    double largest = 0;
    // Infinite and NaN elements are left out, since the logarithm below could not be turned into a
    // digit count from them.
    for (int i = 0; i < w.size; ++i)
        if (std::isfinite(w.re[i])) largest = std::max(largest, std::fabs(w.re[i]));
    // Significant digits are those before the point plus four. For 3.14159 that is 0 + 5 = 5,
    // giving 3.1416; for 1234.56789 it is 3 + 5 = 8, giving 1234.5679. The largest element sets
    // the count for the whole matrix, and max with 1.0 keeps small values from lowering it.
    if (digits < 0) digits = std::max(1, static_cast<int>(std::floor(std::log10(std::max(largest, 1.0)))) + 5);
    const int rows = w.dims[0], cols = w.dims[1];
    auto* r = new types::String(rows == 0 ? 1 : rows, 1);
    for (int i = 0; i < rows; ++i) {
        std::string line;
        for (int j = 0; j < cols; ++j) {
            const int at = j * rows + i;
            line += (j ? "  " : "") + (w.complex ? complexText(w.re[at], w.im[at], digits) : shortest(w.re[at], digits));
        }
        r->set(i, line.c_str());
    }
    out.push_back(r);
}

// mat2str(x [, digits]): the matrix as text the shell reads back.
void mat2strBuiltin(Interpreter&, typed_list& in, int, typed_list& out) {
    args::count("mat2str", in, 1, 2);
    const int digits = in.size() == 2 ? args::integer("mat2str", in, 2) : 15;
    if (digits < 1 || digits > 17) args::wrongType("mat2str", 2, gettext_noop("An integer from 1 to 17"));
    InternalType* v = in[0];
    std::vector<std::string> cells;
    num::Dims dims;
    if (v->isString()) {
        auto* s = static_cast<types::String*>(v);
        dims = num::dimsOf(v);
        for (int i = 0; i < s->getSize(); ++i) {
            std::string t = orvane::toUtf8(s->get(i)), q = "\"";
            // Doubling each quote lets the text be read back: a"b becomes "a""b". Going byte by
            // byte is sound for UTF-8, where a quote byte never occurs inside a longer character.
            for (char c : t) q += c == '"' ? std::string("\"\"") : std::string(1, c);
            cells.push_back(q + "\"");
        }
    } else {
        num::View w = args::numeric("mat2str", in, 1);
        dims = w.dims;
        for (int i = 0; i < w.size; ++i) {
            // Booleans are written as words so that reading the text back gives booleans and not
            // the numbers 1 and 0.
            if (w.isBool) cells.push_back(w.re[i] != 0 ? "true" : "false");
            else if (w.complex) cells.push_back(complexText(w.re[i], w.im[i], digits));
            else cells.push_back(shortest(w.re[i], digits));
        }
    }
    if (dims.size() > 2) throw ShellError(fillText(gettext("%s: 2-D matrix expected"), {"mat2str"}));
    const int rows = dims[0], cols = dims[1];
    std::string text;
    if (rows * cols == 1) {
        text = cells[0];
    } else {
        text = "[";
        for (int i = 0; i < rows; ++i) {
            // The cells were gathered column by column but are written row by row, hence the j *
            // rows + i index; the result looks like [1 2;3 4].
            for (int j = 0; j < cols; ++j) text += (j ? " " : "") + cells[static_cast<size_t>(j * rows + i)];
            if (i + 1 < rows) text += ";";
        }
        // Brackets cannot express a shape such as 0 by 3, so whatever was built so far is replaced
        // by zeros(0,3).
        if (rows == 0 || cols == 0) text = "zeros(" + std::to_string(rows) + "," + std::to_string(cols) + ")";
        else text += "]";
    }
    out.push_back(new types::String(text.c_str()));
}

// class(x): the value's kind by the names users of matrix languages know.
void classBuiltin(Interpreter&, typed_list& in, int, typed_list& out) {
    args::count("class", in, 1, 1);
    InternalType* v = in[0];
    std::string name;
    if (v->isDouble()) name = "double";
    else if (v->isBool()) name = "logical";
    else if (v->isString()) name = "string";
    else name = orvane::toUtf8(v->getTypeStr());
    out.push_back(new types::String(name.c_str()));
}

}  // namespace

void registerDataBuiltins(Interpreter& I) {
    I.addBuiltin("mean", meanBuiltin, "mean(x [, dim]): mean along the first non-singleton dimension");
    I.addBuiltin("cumsum", cumsumBuiltin, "cumsum(x [, dim]): cumulative sum along the first non-singleton dimension");
    anyAll(I, "any", false, "any(x [, dim]): true where some element is nonzero (vectors: over all elements)");
    anyAll(I, "all", true, "all(x [, dim]): true where every element is nonzero (vectors: over all elements)");
    // The lambdas choose the double overload of the library function and, having no captures,
    // convert to the plain function pointer elementTest takes.
    elementTest(I, "isnan", [](double x) { return std::isnan(x); }, "isnan(x): true for NaN elements");
    elementTest(I, "isinf", [](double x) { return std::isinf(x); }, "isinf(x): true for infinite elements");
    I.addBuiltin("find", findBuiltin, "find(x [, n]), [i, j] = find(x): positions of the nonzero elements");
    I.addBuiltin("sort", sortBuiltin,
                 "sort(x [, dim] [, \"ascend\" | \"descend\"]), [s, k] = sort(...): sorted elements and their positions");
    I.addBuiltin("num2str", num2strBuiltin, "num2str(x [, digits]): number as text");
    I.addBuiltin("mat2str", mat2strBuiltin, "mat2str(x [, digits]): matrix as text that reads back");
    I.addBuiltin("class", classBuiltin, "class(x): \"double\", \"logical\", \"string\", \"int8\" ... or the type of a user value");
}

}  // namespace zelvan
