/*
 * Reads, writes, grows and deletes matrix elements by index. makeIndex turns an index value into
 * 0-based positions; extractIndexed and assignIndexed then fold the matrix's dimensions to the
 * number of indices, turn the positions into column-major offsets and copy elements through
 * helpers chosen by element type. makeIndex does not test positions against the extent, because an
 * assignment may grow the matrix where an extraction must fail; its callers compare maxPos
 * instead. The last functions give the extents for user-type values and decide which uses of '$'
 * can stay symbolic.
 */
#include "eval/indexing.hxx"

#include <cmath>
#include <memory>

#include "eval/shell_error.hxx"
#include "syntax/ast.hxx"

namespace zelvan {

using types::InternalType;

namespace {

// Default stream formatting keeps messages short: 2.5 prints as 2.5, where std::to_string would
// give 2.500000.
std::string numText(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

// Dims collapsed (or padded) to k index positions.
num::Dims collapse(const num::Dims& d, int k) {
    // The last of the k positions takes the product of the remaining dimensions: 2x3x4 gives {2,
    // 12} for k = 2 and {24} for k = 1, while 2x3 gives {2, 3, 1} for k = 3.
    num::Dims out(static_cast<size_t>(k), 1);
    for (int p = 0; p < k; ++p) {
        if (p < k - 1) {
            out[p] = p < static_cast<int>(d.size()) ? d[p] : 1;
        } else {
            int prod = 1;
            for (size_t q = static_cast<size_t>(p); q < d.size(); ++q) prod *= d[q];
            out[p] = prod;
        }
    }
    return out;
}

// Linear positions of the index grid (first index fastest) in a value of kdims.
std::vector<int> linear(const num::Dims& kdims, const std::vector<const std::vector<int>*>& pos) {
    const size_t k = pos.size();
    size_t total = 1;
    for (auto* p : pos) total *= p->size();
    std::vector<int> out;
    out.reserve(total);
    // An empty index selects nothing, and the loop below could not cope with it: it reads an entry
    // of each list before it compares the counter with the length.
    if (total == 0) return out;
    if (k == 1) return *pos[0];
    std::vector<int> stride(k, 1);
    // A stride is the distance between neighbours along one dimension. For kdims {3, 4} the
    // strides are {1, 3}, so rows {0, 2} with columns {1, 3} give the offsets 3, 5, 9, 11.
    for (size_t p = 1; p < k; ++p) stride[p] = stride[p - 1] * kdims[p - 1];
    std::vector<size_t> c(k, 0);
    while (true) {
        int lin = 0;
        for (size_t p = 0; p < k; ++p) lin += (*pos[p])[c[p]] * stride[p];
        out.push_back(lin);
        // Counts like an odometer: a counter that reaches its end goes back to 0 and carries into
        // the next one, and a carry out of the last one ends the grid.
        size_t p = 0;
        while (p < k && ++c[p] == pos[p]->size()) c[p++] = 0;
        if (p == k) break;
    }
    return out;
}

// Offsets are not checked here, so callers must have bounded them. The product of dims must equal
// lin.size(), because the result is sized by the one and filled by the other.
template <typename A>
InternalType* gather(A* src, const num::Dims& dims, const std::vector<int>& lin) {
    auto* r = static_cast<A*>(num::newLike(src, dims, src->isComplex()));
    for (size_t i = 0; i < lin.size(); ++i) r->get()[i] = src->get()[lin[i]];
    if (src->isComplex())
        for (size_t i = 0; i < lin.size(); ++i) r->getImg()[i] = src->getImg()[lin[i]];
    return r;
}

InternalType* gatherAny(InternalType* src, const num::Dims& dims, const std::vector<int>& lin) {
    switch (src->getType()) {
    case InternalType::OrvaneDouble: return gather(static_cast<types::Double*>(src), dims, lin);
    case InternalType::OrvaneBool: return gather(static_cast<types::Bool*>(src), dims, lin);
    case InternalType::OrvaneString: return gather(static_cast<types::String*>(src), dims, lin);
    case InternalType::OrvaneInt8: return gather(static_cast<types::Int8*>(src), dims, lin);
    case InternalType::OrvaneInt16: return gather(static_cast<types::Int16*>(src), dims, lin);
    case InternalType::OrvaneInt32: return gather(static_cast<types::Int32*>(src), dims, lin);
    case InternalType::OrvaneInt64: return gather(static_cast<types::Int64*>(src), dims, lin);
    case InternalType::OrvaneUInt8: return gather(static_cast<types::UInt8*>(src), dims, lin);
    case InternalType::OrvaneUInt16: return gather(static_cast<types::UInt16*>(src), dims, lin);
    case InternalType::OrvaneUInt32: return gather(static_cast<types::UInt32*>(src), dims, lin);
    case InternalType::OrvaneUInt64: return gather(static_cast<types::UInt64*>(src), dims, lin);
    default: throw ShellError(fillText(gettext("Indexing is not defined for type %s"), {num::typeName(src)}));
    }
}

template <typename A>
void resizeArray(InternalType* v, const num::Dims& d) {
    static_cast<A*>(v)->resize(static_cast<int>(d.size()), d.data());
}

// The default case casts to UInt64 without a test, so the value must already be known to be of a
// kind handled here; assignIndexed refuses other destinations first.
void resizeAny(InternalType* v, const num::Dims& d) {
    switch (v->getType()) {
    case InternalType::OrvaneDouble: return resizeArray<types::Double>(v, d);
    case InternalType::OrvaneBool: return resizeArray<types::Bool>(v, d);
    case InternalType::OrvaneString: return resizeArray<types::String>(v, d);
    case InternalType::OrvaneInt8: return resizeArray<types::Int8>(v, d);
    case InternalType::OrvaneInt16: return resizeArray<types::Int16>(v, d);
    case InternalType::OrvaneInt32: return resizeArray<types::Int32>(v, d);
    case InternalType::OrvaneInt64: return resizeArray<types::Int64>(v, d);
    case InternalType::OrvaneUInt8: return resizeArray<types::UInt8>(v, d);
    case InternalType::OrvaneUInt16: return resizeArray<types::UInt16>(v, d);
    case InternalType::OrvaneUInt32: return resizeArray<types::UInt32>(v, d);
    default: return resizeArray<types::UInt64>(v, d);
    }
}

template <typename T>
void scatterInt(InternalType* dest, const std::vector<int>& lin, const num::View& v) {
    T* d = static_cast<types::Int<T>*>(dest)->get();
    // With step 0 a scalar value's single element is written to all positions; otherwise value i
    // goes to position i.
    const int step = v.isScalar() ? 0 : 1;
    for (size_t i = 0; i < lin.size(); ++i) d[lin[i]] = types::convertToInt<T>(v.re[i * step]);
}

// The destination keeps its kind and the values are converted to it, so a destination that could
// not hold them must have been replaced before this call.
void scatterNumeric(InternalType* dest, const std::vector<int>& lin, const num::View& v) {
    const int step = v.isScalar() ? 0 : 1;
    if (dest->isDouble()) {
        auto* d = static_cast<types::Double*>(dest);
        for (size_t i = 0; i < lin.size(); ++i) d->get()[lin[i]] = v.re[i * step];
        // The imaginary part is overwritten too, else the old one would remain under the new real
        // part.
        if (d->isComplex())
            for (size_t i = 0; i < lin.size(); ++i) d->getImg()[lin[i]] = v.imAt(static_cast<int>(i) * step);
        return;
    }
    if (dest->isBool()) {
        auto* d = static_cast<types::Bool*>(dest);
        for (size_t i = 0; i < lin.size(); ++i) d->get()[lin[i]] = v.re[i * step] != 0;
        return;
    }
    switch (dest->getType()) {
    case InternalType::OrvaneInt8: return scatterInt<int8_t>(dest, lin, v);
    case InternalType::OrvaneInt16: return scatterInt<int16_t>(dest, lin, v);
    case InternalType::OrvaneInt32: return scatterInt<int32_t>(dest, lin, v);
    case InternalType::OrvaneInt64: return scatterInt<int64_t>(dest, lin, v);
    case InternalType::OrvaneUInt8: return scatterInt<uint8_t>(dest, lin, v);
    case InternalType::OrvaneUInt16: return scatterInt<uint16_t>(dest, lin, v);
    case InternalType::OrvaneUInt32: return scatterInt<uint32_t>(dest, lin, v);
    default: return scatterInt<uint64_t>(dest, lin, v);
    }
}

// New value of dest's elements converted to the target kind (Double or String).
InternalType* convertForAssign(InternalType* dest, bool toString, bool complex) {
    num::Dims d = num::dimsOf(dest);
    if (toString) return new types::String(static_cast<int>(d.size()), d.data());
    num::View w = num::view(dest, fillText(gettext("Indexed assignment into type %s is not supported"),
                                           {num::typeName(dest)}));
    // The copy is complex if either side needs it: the value about to be assigned or the elements
    // already there.
    types::Double* r = num::newDouble(d, complex || w.complex);
    std::copy(w.re, w.re + w.size, r->get());
    if (w.complex) std::copy(w.im, w.im + w.size, r->getImg());
    return r;
}

// Builds a new value from the elements that remain and leaves dest unchanged. Just one index may
// be partial, since the rest must still form a full grid: dropping row 1 of a 3x4 matrix leaves
// 2x4, but dropping a single element of it would leave a hole.
InternalType* deleteElements(InternalType* dest, const std::vector<IndexList>& idx) {
    num::Dims d = num::dimsOf(dest);
    const int k = static_cast<int>(idx.size());
    num::Dims kd = collapse(d, k);
    int which = -1;
    for (int p = 0; p < k; ++p) {
        if (idx[p].colon || (static_cast<int>(idx[p].pos.size()) == kd[p] && kd[p] > 0 && k > 1)) continue;
        if (which >= 0) throw ShellError(gettext("Deleting elements needs ':' in all but one index"));
        which = p;
    }
    // Nothing remains. A single ':' gives 0x0, while several indices keep the other dimensions, so
    // 3x4 becomes 0x4.
    if (which < 0) {
        num::Dims z = d;
        z[k == 1 ? 0 : 0] = 0;
        return num::newLike(dest, k == 1 ? num::Dims{0, 0} : z, false);
    }
    // Marking positions makes duplicates harmless: deleting positions {1, 1} of five elements
    // keeps four.
    std::vector<char> drop(static_cast<size_t>(kd[which]), 0);
    for (int q : idx[which].pos) {
        // Deleting never grows the value, and drop has just kd[which] entries, so the bound is
        // tested before the mark is set.
        if (q >= kd[which]) throw ShellError(fillText(gettext("Index out of bounds: %d > %d"),
                                                      {std::to_string(q + 1), std::to_string(kd[which])}));
        drop[static_cast<size_t>(q)] = 1;
    }
    std::vector<int> keep;
    for (int q = 0; q < kd[which]; ++q)
        if (!drop[static_cast<size_t>(q)]) keep.push_back(q);
    // Sized in full before pointers to its elements are taken; growing it later would move the
    // lists and leave ptrs dangling.
    std::vector<std::vector<int>> all(static_cast<size_t>(k));
    std::vector<const std::vector<int>*> ptrs;
    num::Dims rd = kd;
    for (int p = 0; p < k; ++p) {
        if (p == which) {
            all[p] = keep;
            rd[p] = static_cast<int>(keep.size());
        } else {
            for (int q = 0; q < kd[p]; ++q) all[p].push_back(q);
        }
        ptrs.push_back(&all[p]);
    }
    // A single index flattens the value: a column stays a column and other shapes become a row, so
    // deleting two elements of a 2x3 matrix leaves 1x4.
    if (k == 1) {
        bool column = d.size() == 2 && d[1] == 1 && d[0] != 1;
        rd = column ? num::Dims{static_cast<int>(keep.size()), 1} : num::Dims{1, static_cast<int>(keep.size())};
    }
    return gatherAny(dest, rd, linear(kd, ptrs));
}

}  // namespace

// For a 3x4 matrix this is 12 for a single index, and 3 and 4 for the two positions of a pair. p
// must be below k.
int indexExtent(const num::Dims& dims, int p, int k) {
    return collapse(dims, k)[static_cast<size_t>(p)];
}

IndexList makeIndex(InternalType* v, int extent) {
    IndexList l;
    if (v->isColon()) {
        l.colon = true;
        l.pos.resize(static_cast<size_t>(extent));
        for (int i = 0; i < extent; ++i) l.pos[i] = i;
        l.shape = {extent, 1};
        // An extent of 0 gives -1, the same "no position" mark that IndexList starts with, so
        // later bound tests pass for an empty selection.
        l.maxPos = extent - 1;
        return l;
    }
    if (v->isBool()) {
        auto* b = static_cast<types::Bool*>(v);
        // The positions of the true elements: [true, false, true] gives {0, 2}. The length is not
        // compared with the extent; a true element beyond it shows up in maxPos.
        for (int i = 0; i < b->getSize(); ++i)
            if (b->get(i)) {
                l.pos.push_back(i);
                l.maxPos = i;
            }
        num::Dims d = num::dimsOf(v);
        bool row = d.size() == 2 && d[0] == 1;
        l.shape = row ? num::Dims{1, static_cast<int>(l.pos.size())} : num::Dims{static_cast<int>(l.pos.size()), 1};
        return l;
    }
    if (v->isDouble() || v->isInt()) {
        num::View w = num::view(v, "");
        if (w.complex) throw ShellError(gettext("Invalid index: complex values cannot index"));
        l.pos.resize(static_cast<size_t>(w.size));
        for (int i = 0; i < w.size; ++i) {
            double x = w.re[i];
            // Written as !(x >= 1) so that NaN is refused too. The upper limit is the largest int,
            // which refuses infinity and keeps the cast below defined.
            if (!(x >= 1) || x != std::floor(x) || x > 2147483647.0)
                throw ShellError(fillText(gettext("Invalid index: %s"), {numText(x)}));
            int q = static_cast<int>(x) - 1;
            l.pos[i] = q;
            if (q > l.maxPos) l.maxPos = q;
        }
        // The shape is kept because a matrix indexed by a single matrix takes the shape of the
        // index.
        l.shape = w.dims;
        return l;
    }
    throw ShellError(fillText(gettext("Invalid index of type %s"), {num::typeName(v)}));
}

InternalType* extractIndexed(InternalType* src, const std::vector<IndexList>& idx) {
    num::Dims d = num::dimsOf(src);
    const int k = static_cast<int>(idx.size());
    if (k == 0) return src->clone();
    num::Dims kd = collapse(d, k);
    std::vector<const std::vector<int>*> ptrs;
    for (int p = 0; p < k; ++p) {
        // maxPos is 0-based and is reported 1-based: position 7 of five elements has maxPos 6 and
        // reads "7 > 5".
        if (idx[p].maxPos >= kd[p])
            throw ShellError(fillText(gettext("Index out of bounds: %d > %d"),
                                      {std::to_string(idx[p].maxPos + 1), std::to_string(kd[p])}));
        ptrs.push_back(&idx[p].pos);
    }
    num::Dims rd;
    if (k == 1) {
        const IndexList& l = idx[0];
        const int n = static_cast<int>(l.pos.size());
        // A vector read by a vector keeps its own direction: a 1x5 source with a 3x1 index gives
        // 1x3. A scalar source does not count as a vector, so it takes the index's shape; ':'
        // gives a column whatever the source.
        bool srcVector = d.size() == 2 && (d[0] == 1 || d[1] == 1) && num::sizeOf(d) > 1;
        bool idxVector = l.shape.size() == 2 && (l.shape[0] == 1 || l.shape[1] == 1);
        if (l.colon) rd = {n, 1};
        else if (srcVector && idxVector) rd = d[0] == 1 ? num::Dims{1, n} : num::Dims{n, 1};
        else rd = l.shape;
    } else {
        // One dimension per index. Trailing dimensions of 1 beyond the second are then dropped, so
        // 2x3x1 becomes 2x3.
        for (int p = 0; p < k; ++p) rd.push_back(static_cast<int>(idx[p].pos.size()));
        while (rd.size() > 2 && rd.back() == 1) rd.pop_back();
    }
    return gatherAny(src, rd, linear(kd, ptrs));
}

// Runs in three stages: work out the new shape, choose a target of a kind that can hold the value,
// then resize and write. The shape, count and kind checks come before dest is resized or written,
// so an assignment they refuse leaves it as it was.
InternalType* assignIndexed(InternalType* dest, const std::vector<IndexList>& idxIn, InternalType* value) {
    if (value->isUserType() || !(num::isNumeric(value) || value->isString()))
        throw ShellError(fillText(gettext("Cannot assign a value of type %s into a matrix by index"),
                                  {num::typeName(value)}));
    if (dest && !(num::isNumeric(dest) || dest->isString()))
        throw ShellError(fillText(gettext("Indexed assignment into type %s is not supported"), {num::typeName(dest)}));
    num::Dims vd = num::dimsOf(value);
    // An empty Double is the deletion form x(i) = []. An empty string is not, and goes through the
    // count check below.
    const bool valueEmpty = value->isDouble() && num::sizeOf(vd) == 0;
    if (dest && valueEmpty && num::sizeOf(num::dimsOf(dest)) > 0) return deleteElements(dest, idxIn);

    std::vector<IndexList> idx = idxIn;
    num::Dims d = dest ? num::dimsOf(dest) : num::Dims{0, 0};
    const int k = static_cast<int>(idx.size());
    num::Dims kd = collapse(d, k);
    const int vn = num::sizeOf(vd);
    // ':' over an empty extent takes its extent from the value
    for (int p = 0; p < k; ++p) {
        // For an undefined x, x(:, 1) = [1; 2; 3] gives ':' the positions 0 to 2 from the value's
        // three rows. A scalar value does not widen it, so ':' over an empty extent then selects
        // nothing.
        if (idx[p].colon && kd[p] == 0 && vn > 1) {
            int e = k == 1 ? vn : (p < static_cast<int>(vd.size()) ? vd[p] : 1);
            idx[p].pos.resize(static_cast<size_t>(e));
            for (int i = 0; i < e; ++i) idx[p].pos[i] = i;
            idx[p].maxPos = e - 1;
        }
    }
    // new shape
    num::Dims nd;
    // With one index a row or scalar grows to the right, a column grows downwards and an empty
    // value becomes a row: a 1x3 x after x(5) = 7 is 1x5. A true matrix cannot grow, as the index
    // does not say in which direction.
    if (k == 1) {
        const int need = idx[0].maxPos + 1;
        const int n = num::sizeOf(d);
        if (need <= n) {
            nd = d;
        } else if (n == 0) {
            nd = {1, need};
        } else if (d.size() == 2 && d[0] == 1) {
            nd = {1, need};
        } else if (d.size() == 2 && d[1] == 1) {
            nd = {need, 1};
        } else {
            throw ShellError(fillText(gettext("Index out of bounds: cannot grow a %s matrix with a single index"),
                                      {num::dimsText(d)}));
        }
    } else {
        nd = kd;
        for (int p = 0; p < k; ++p) {
            if (idx[p].maxPos >= kd[p]) {
                // With fewer indices than dimensions the last index runs over a product, which
                // cannot be split back into larger dimensions: 2x3x4 seen as 2x12 refuses column
                // 13.
                if (p == k - 1 && static_cast<int>(d.size()) > k)
                    throw ShellError(fillText(gettext("Index out of bounds: %d > %d"),
                                              {std::to_string(idx[p].maxPos + 1), std::to_string(kd[p])}));
                nd[p] = idx[p].maxPos + 1;
            }
        }
        if (static_cast<int>(d.size()) > k) {
            // the last index spans the collapsed dimensions: keep them
            num::Dims full = d;
            for (int p = 0; p < k - 1; ++p) full[p] = nd[p];
            nd = full;
        }
    }
    size_t count = 1;
    for (const auto& l : idx) count *= l.pos.size();
    // A single value is repeated over the positions; otherwise the counts must match.
    if (vn != 1 && static_cast<size_t>(vn) != count)
        throw ShellError(fillText(gettext("Inconsistent dimensions in indexed assignment: %d positions and %d values"),
                                  {std::to_string(count), std::to_string(vn)}));

    // kind of the result
    const bool valueString = value->isString();
    // An undefined or empty Double destination has no kind worth keeping, so the value's kind is
    // taken: after x = [], assigning an int8 or a string element makes x int8 or string.
    bool destEmptyDouble = !dest || (dest->isDouble() && num::sizeOf(d) == 0);
    // Owns a replacement until it is returned, so that an exception on the way frees it.
    std::unique_ptr<InternalType> made;
    InternalType* target = dest;
    if (valueString) {
        if (dest && !dest->isString() && !destEmptyDouble)
            throw ShellError(fillText(gettext("Cannot assign a string into a matrix of type %s"),
                                      {num::typeName(dest)}));
        if (!dest || !dest->isString()) {
            made.reset(new types::String(static_cast<int>(d.size()), d.data()));
            target = made.get();
        }
    } else {
        if (dest && dest->isString() && num::sizeOf(d) > 0)
            throw ShellError(fillText(gettext("Cannot assign a value of type %s into a string matrix"),
                                      {num::typeName(value)}));
        bool valueComplex = value->isComplex();
        if (!dest || (destEmptyDouble && (value->isInt() || value->isBool())) || (dest->isString())) {
            made.reset(num::newLike(value, d, valueComplex));
            target = made.get();
        } else if (dest->isInt()) {
            // An integer destination keeps its type and real values are converted to it.
            if (valueComplex) throw ShellError(gettext("Cannot assign complex values into an integer matrix"));
        } else if (dest->isBool() && value->isBool()) {
        } else if (dest->isDouble()) {
            if (valueComplex && !dest->isComplex()) static_cast<types::Double*>(dest)->setComplex(true);
        } else {
            // What is left is a boolean matrix receiving numbers, which becomes Double: [true,
            // false] with its first element set to 5 becomes [5, 0].
            made.reset(convertForAssign(dest, false, valueComplex));
            target = made.get();
        }
    }
    if (nd != num::dimsOf(target)) resizeAny(target, nd);
    // Offsets depend on the new shape: when 2x2 grows to 3x2, the first element of column 2 moves
    // from offset 2 to 3.
    num::Dims tk = collapse(num::dimsOf(target), k);
    std::vector<const std::vector<int>*> ptrs;
    for (const auto& l : idx) ptrs.push_back(&l.pos);
    std::vector<int> lin = linear(tk, ptrs);
    if (valueString) {
        auto* t = static_cast<types::String*>(target);
        auto* s = static_cast<types::String*>(value);
        const int step = vn == 1 ? 0 : 1;
        for (size_t i = 0; i < lin.size(); ++i) t->get()[lin[i]] = s->get(static_cast<int>(i) * step);
    } else {
        num::View w = num::view(value, "");
        scatterNumeric(target, lin, w);
    }
    // A pointer other than dest tells the caller to store a new value, which it then owns.
    if (made) return made.release();
    return target;
}

int userIndexExtent(types::GenericType* value, int p, int k) {
    if (k == 1) return value->getSize();
    if (k != 2) return -1;
    if (p == 0) return value->getRows();
    return value->getDims() >= 2 ? value->getDimsArray()[1] : 1;
}

namespace {

// Looks through nested calls as well, so a '$' that belongs to an inner index also counts.
bool containsDollar(const ast::Expr& e) {
    if (e.kind == ast::Expr::Kind::Dollar) return true;
    for (const auto& a : e.args)
        if (containsDollar(*a)) return true;
    for (const auto& row : e.rows)
        for (const auto& x : row)
            if (containsDollar(*x)) return true;
    return false;
}

}  // namespace

// Accepts what stays of first degree in '$', which a marker polynomial can express. 2*$+1 passes:
// the sum has '$' on its left alone, and so has the product on its right. An expression without
// '$' is false, as is $/2, whose operator is not in the list.
bool isDollarArithmetic(const ast::Expr& e) {
    using Kind = ast::Expr::Kind;
    using ast::Op;
    switch (e.kind) {
    case Kind::Dollar: return true;
    case Kind::Unary: return (e.op == Op::Neg || e.op == Op::Plus) && isDollarArithmetic(*e.args[0]);
    case Kind::Binary: {
        if (e.op != Op::Add && e.op != Op::Sub && e.op != Op::Mul && e.op != Op::EMul) return false;
        const ast::Expr& a = *e.args[0];
        const ast::Expr& b = *e.args[1];
        const bool pa = containsDollar(a), pb = containsDollar(b);
        // Sums of two '$' terms stay of first degree, but $*$ would not.
        if (pa && pb) return e.op != Op::Mul && e.op != Op::EMul && isDollarArithmetic(a) && isDollarArithmetic(b);
        return pa ? isDollarArithmetic(a) : pb && isDollarArithmetic(b);
    }
    default: return false;
    }
}

}  // namespace zelvan
