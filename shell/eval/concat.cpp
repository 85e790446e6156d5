#include "eval/concat.hxx"

#include <memory>

#include "eval/numeric.hxx"
#include "eval/shell_error.hxx"

namespace zelvan {

using types::InternalType;

namespace {

enum class Kind { Double, Bool, Int, String };

struct Block {
    int rows, cols;
    InternalType* v;
};

}  // namespace

InternalType* concatenate(const std::vector<std::vector<InternalType*>>& rowsIn) {
    Kind kind = Kind::Bool;
    bool any = false, complex = false, anyString = false, anyNumeric = false;
    InternalType::OrvaneType intType = InternalType::OrvaneDouble;
    // layout: rows of blocks
    std::vector<std::vector<Block>> rows;
    for (const auto& r : rowsIn) {
        std::vector<Block> row;
        for (InternalType* v : r) {
            if (!(num::isNumeric(v) || v->isString()))
                throw ShellError(fillText(gettext("Cannot concatenate values of type %s"), {num::typeName(v)}));
            num::Dims d = num::dimsOf(v);
            if (d.size() > 2) throw ShellError(fillText(gettext("Cannot concatenate N-d values (%s)"),
                                                        {num::dimsText(d)}));
            if (d[0] == 0 && d[1] == 0) continue;
            any = true;
            if (v->isString()) anyString = true;
            else anyNumeric = true;
            if (v->isComplex()) complex = true;
            if (v->isInt()) {
                if (intType != InternalType::OrvaneDouble && intType != v->getType())
                    throw ShellError(gettext("Cannot concatenate integers of different types"));
                intType = v->getType();
            }
            if (v->isDouble() && kind == Kind::Bool) kind = Kind::Double;
            row.push_back({d[0], d[1], v});
        }
        if (!row.empty()) rows.push_back(std::move(row));
    }
    if (!any) return num::emptyDouble();
    if (anyString && anyNumeric) throw ShellError(gettext("Cannot concatenate strings and numbers"));
    if (anyString) kind = Kind::String;
    else if (intType != InternalType::OrvaneDouble) kind = Kind::Int;

    int totalRows = 0, totalCols = -1;
    std::vector<int> rowHeights;
    for (const auto& row : rows) {
        int h = row[0].rows, w = 0;
        for (const auto& b : row) {
            if (b.rows != h)
                throw ShellError(fillText(gettext("Inconsistent row sizes in horizontal concatenation: %d and %d"),
                                          {std::to_string(h), std::to_string(b.rows)}));
            w += b.cols;
        }
        if (totalCols >= 0 && w != totalCols)
            throw ShellError(fillText(gettext("Inconsistent column sizes in vertical concatenation: %d and %d"),
                                      {std::to_string(totalCols), std::to_string(w)}));
        totalCols = w;
        totalRows += h;
        rowHeights.push_back(h);
    }
    const int R = totalRows, C = totalCols;
    if (kind == Kind::String) {
        auto* out = new types::String(R, C);
        int r0 = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            int c0 = 0;
            for (const auto& b : rows[i]) {
                auto* s = static_cast<types::String*>(b.v);
                for (int c = 0; c < b.cols; ++c)
                    for (int r = 0; r < b.rows; ++r) out->get()[(c0 + c) * R + r0 + r] = s->get(c * b.rows + r);
                c0 += b.cols;
            }
            r0 += rowHeights[i];
        }
        return out;
    }
    std::vector<double> re(static_cast<size_t>(R) * C), im(complex ? re.size() : 0);
    int r0 = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        int c0 = 0;
        for (const auto& b : rows[i]) {
            num::View w = num::view(b.v, "");
            for (int c = 0; c < b.cols; ++c)
                for (int r = 0; r < b.rows; ++r) {
                    size_t at = static_cast<size_t>(c0 + c) * R + r0 + r;
                    re[at] = w.re[c * b.rows + r];
                    if (complex) im[at] = w.imAt(c * b.rows + r);
                }
            c0 += b.cols;
        }
        r0 += rowHeights[i];
    }
    num::Dims dims = {R, C};
    if (kind == Kind::Int) return num::newInt(intType, dims, re.data());
    if (kind == Kind::Bool) {
        auto* out = new types::Bool(R, C);
        for (size_t i = 0; i < re.size(); ++i) out->get()[i] = re[i] != 0;
        return out;
    }
    auto* out = new types::Double(R, C, complex);
    if (!re.empty()) out->set(re.data());
    if (complex && !im.empty()) out->setImg(im.data());
    return out;
}

}  // namespace zelvan
