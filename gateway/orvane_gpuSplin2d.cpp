// c = gpuSplin2d(x, y, z [, type]): bicubic spline coefficients of the grid
// values z (numel(x) x numel(y)) on the row vectors x and y, 16 per cell.
#include "arguments.hxx"
#include "checks.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "interp_codes.h"
#include "keyword_option.hxx"
#include "localization.h"

namespace {

// Compared exactly, case included.
const KeywordCode splineTypes[] = {
    {L"not_a_knot", SPLINE_NOT_A_KNOT}, {L"natural", SPLINE_NATURAL}, {L"periodic", SPLINE_PERIODIC},
    {L"monotone", SPLINE_MONOTONE},     {L"fast", SPLINE_FAST},       {L"fast_periodic", SPLINE_FAST_PERIODIC},
};

// Returns the pointer the argument object hands out, so the gateway keeps each GpuArgument in a
// named local for as long as x, y and z are used. Complex input is refused because its buffer
// holds two doubles per element, while the spline kernels read plain doubles.
GpuPointer* realMatrix(const GpuArgument& argument, const char* name, int position)
{
    if (argument->isGpuComplex()) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: Real matrix expected.\n"), name, position);
    }
    return argument.get();
}

// Two knots are the minimum because n knots bound n - 1 cells. A column vector is refused even
// when it is long enough.
void requireRowVector(GpuPointer* v, const char* name, int position)
{
    if (v->getRows() != 1 || v->getSize() < 2) {
        throw formatMessage(gettext("%s: Wrong size for input argument #%d: A row vector of size >= %d expected.\n"),
                            name, position, 2);
    }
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
        // Rows of z follow x and columns follow y. With 3 values in x and 4 in y, z must be 3 x 4,
        // and the result holds 16 * 2 * 3 = 96 coefficients.
        if (z->getRows() != nx) {
            throw formatMessage(gettext("%s: Wrong size for input argument #%d: Row size of argument #%d expected.\n"),
                                name, 3, 1);
        }
        // Pages beyond the columns would not belong to the grid either.
        if (z->getCols() != ny || static_cast<long long>(z->getSize()) != static_cast<long long>(nx) * ny) {
            // The product is formed in long long because nx * ny can exceed int: 50000 by 50000 is
            // 2500000000, above 2147483647.
            throw formatMessage(
                gettext("%s: Wrong size for input argument #%d: Colomn size of argument #%d expected.\n"), name, 3, 2);
        }
        const int type = in.size() > 3 ? keywordOption(in[3], splineTypes, name, 4) : SPLINE_NOT_A_KNOT;

        GpuPointer* coef = gpuSplin2d(x, y, z, type);
        // The gateway does not test the order of x and y itself; a null result is reported as that
        // failure, and nothing has been pushed to out by then.
        if (coef == nullptr) {
            throw formatMessage(gettext("%s: Wrong value for input arguments: Strict increasing vector expected.\n"),
                                name);
        }
        out.push_back(coef);
        return types::Function::OK;
    });
}
