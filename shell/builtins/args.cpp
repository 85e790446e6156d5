/*
 * Checks the arguments of a builtin and turns them into plain C++ values, reporting a bad one as a
 * translated ShellError that starts with the builtin's name. Argument numbers are 1-based, as the
 * user sees them, and are used as k - 1 without a range check, so a builtin has to call count, or
 * test the size itself, before it asks for argument k. The integer reader builds on the scalar
 * one, and dims builds on both scalar and numeric.
 */
#include "builtins/args.hxx"

#include <cmath>

namespace zelvan::args {

void count(const char* name, const types::typed_list& in, int min, int max) {
    int n = static_cast<int>(in.size());
    if (n >= min && n <= max) return;
    if (min == max)
        throw ShellError(fillText(gettext("%s: Wrong number of input arguments: %d expected"),
                                  {name, std::to_string(min)}));
    // A max above 1000 stands for an open-ended list, so the message names only the minimum.
    if (max > 1000)
        throw ShellError(fillText(gettext("%s: Wrong number of input arguments: at least %d expected"),
                                  {name, std::to_string(min)}));
    throw ShellError(fillText(gettext("%s: Wrong number of input arguments: %d to %d expected"),
                              {name, std::to_string(min), std::to_string(max)}));
}

void wrongType(const char* name, int k, const char* expected) {
    throw ShellError(fillText(gettext("%s: Wrong type for input argument #%d: %s expected"),
                              {name, std::to_string(k), gettext(expected)}));
}

double scalar(const char* name, const types::typed_list& in, int k) {
    types::InternalType* v = in[static_cast<size_t>(k - 1)];
    // The size is read through a cast, so the numeric test has to come first. A complex value is
    // refused even when it is 1 by 1.
    if (!num::isNumeric(v) || v->isComplex() || static_cast<types::GenericType*>(v)->getSize() != 1)
        wrongType(name, k, gettext_noop("A real scalar"));
    return num::realScalar(v, "");
}

int integer(const char* name, const types::typed_list& in, int k) {
    double d = scalar(name, in, k);
    // NaN fails the floor comparison because it differs from itself; infinity passes it but fails
    // the bound. The cast below therefore sees only values an int can hold.
    if (d != std::floor(d) || std::fabs(d) > 2e9) wrongType(name, k, gettext_noop("An integer value"));
    return static_cast<int>(d);
}

std::string text(const char* name, const types::typed_list& in, int k) {
    types::InternalType* v = in[static_cast<size_t>(k - 1)];
    if (!v->isString() || static_cast<types::String*>(v)->getSize() != 1) wrongType(name, k, gettext_noop("A string"));
    return orvane::toUtf8(static_cast<types::String*>(v)->get(0));
}

num::View numeric(const char* name, const types::typed_list& in, int k) {
    types::InternalType* v = in[static_cast<size_t>(k - 1)];
    // Tested ahead of isNumeric so that a device matrix gets the advice to copy it and not the
    // general type message.
    if (v->isUserType() && v->getTypeStr() == L"DeviceDataType")
        throw ShellError(fillText(gettext("%s: Wrong type for input argument #%d: GPU matrices are not supported here; "
                                          "copy to the host with %s first"),
                                  {name, std::to_string(k), "gpuGetData"}));
    if (!num::isNumeric(v)) wrongType(name, k, gettext_noop("A numeric value"));
    return num::view(v, "");
}

namespace {

// A dimension given as a double: truncated; NaN or beyond an int is refused
// before the conversion.
int extentOf(const char* name, double d) {
    if (std::isnan(d) || std::fabs(d) > 2147483647.0)
        throw ShellError(fillText(gettext("%s: Wrong size for input arguments: dimension out of range"), {name}));
    return static_cast<int>(d);
}

}  // namespace

num::Dims dims(const char* name, const types::typed_list& in, size_t first) {
    if (in.size() <= first) return {1, 1};
    if (in.size() == first + 1) {
        num::View w = numeric(name, in, static_cast<int>(first + 1));
        // A lone scalar means a square: 3 gives 3 by 3, and so does 3.7, since extentOf truncates.
        if (w.size == 1) {
            int n = extentOf(name, w.re[0]);
            return {n, n};
        }
        num::Dims d;
        for (int i = 0; i < w.size; ++i) d.push_back(extentOf(name, w.re[i]));
        if (d.size() == 1) d.push_back(1);
        return d;
    }
    num::Dims d;
    for (size_t i = first; i < in.size(); ++i) {
        // A fraction is refused as such, a whole number beyond an int as out of range.
        const int k = static_cast<int>(i + 1);
        const double v = scalar(name, in, k);
        if (v != std::floor(v)) wrongType(name, k, gettext_noop("An integer value"));
        d.push_back(extentOf(name, v));
    }
    return d;
}

}  // namespace zelvan::args
