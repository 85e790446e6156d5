// c = gpuSplin2d(x, y, z [, type]): bicubic spline coefficients of the grid
// values z (numel(x) x numel(y)) on the row vectors x and y, 16 per cell.
#include <cwchar>
#include <string>

#include "arguments.hxx"
#include "charEncoding.h"
#include "checks.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "heap.h"
#include "localization.h"
#include "string.hxx"

namespace {

struct SplineKeyword {
    const wchar_t* keyword;
    int code;
};

// Compared exactly, case included.
const SplineKeyword splineTypes[] = {
    {L"not_a_knot", 1}, {L"natural", 2}, {L"periodic", 4}, {L"monotone", 5}, {L"fast", 6}, {L"fast_periodic", 7},
};

const int defaultSplineType = 1;

GpuPointer* realMatrix(const GpuArgument& argument, const char* name, int position)
{
    if (argument->isGpuComplex()) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: Real matrix expected.\n"), name, position);
    }
    return argument.get();
}

void requireRowVector(GpuPointer* v, const char* name, int position)
{
    if (v->getRows() != 1 || v->getSize() < 2) {
        throw formatMessage(gettext("%s: Wrong size for input argument #%d: A row vector of size >= %d expected.\n"),
                            name, position, 2);
    }
}

// The keyword goes into the message as UTF-8 text, so that a keyword the
// locale cannot encode still shows instead of emptying the message.
[[noreturn]] void refuseKeyword(const std::wstring& keyword, const char* name, int position)
{
    std::string format = gettext("%s: Wrong value for input argument #%d: '%ls' not expected.\n");
    const std::string::size_type wide = format.find("%ls");
    if (wide != std::string::npos) {
        format.replace(wide, 3, "%s");
    }
    char* text = wide_string_to_UTF8(keyword.c_str());
    const std::string shown = text != nullptr ? text : "";
    MyHeapFree(text);
    throw formatMessage(format.c_str(), name, position, shown.c_str());
}

int splineType(types::InternalType* option, const char* name, int position)
{
    if (!option->isString()) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: String expected.\n"), name, position);
    }
    types::String* text = static_cast<types::String*>(option);
    if (!text->isScalar()) {
        throw formatMessage(gettext("%s: Wrong size for input argument #%d: Scalar string expected.\n"), name,
                            position);
    }
    const std::wstring& keyword = text->get(0);
    for (const SplineKeyword& row : splineTypes) {
        if (keyword == row.keyword) {
            return row.code;
        }
    }
    refuseKeyword(keyword, name, position);
}

}  // namespace

types::Function::ReturnValue orvane_gpuSplin2d(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuSplin2d";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 3, 4, nOut, 1, 1, name);
        checkGpuInit(name);
        const GpuArgument xArgument(in[0], name, 1);
        GpuPointer* x = realMatrix(xArgument, name, 1);
        const GpuArgument yArgument(in[1], name, 2);
        GpuPointer* y = realMatrix(yArgument, name, 2);
        const GpuArgument zArgument(in[2], name, 3);
        GpuPointer* z = realMatrix(zArgument, name, 3);

        requireRowVector(x, name, 1);
        requireRowVector(y, name, 2);
        const int nx = x->getSize();
        const int ny = y->getSize();
        if (z->getRows() != nx) {
            throw formatMessage(gettext("%s: Wrong size for input argument #%d: Row size of argument #%d expected.\n"),
                                name, 3, 1);
        }
        // Pages beyond the columns would not belong to the grid either.
        if (z->getCols() != ny || static_cast<long long>(z->getSize()) != static_cast<long long>(nx) * ny) {
            throw formatMessage(
                gettext("%s: Wrong size for input argument #%d: Colomn size of argument #%d expected.\n"), name, 3, 2);
        }
        const int type = in.size() > 3 ? splineType(in[3], name, 4) : defaultSplineType;

        GpuPointer* coef = gpuSplin2d(x, y, z, type);
        if (coef == nullptr) {
            throw formatMessage(gettext("%s: Wrong value for input arguments: Strict increasing vector expected.\n"),
                                name);
        }
        out.push_back(coef);
        return types::Function::OK;
    });
}
