// [zp, dzdx, dzdy, d2zdx2, d2zdxy, d2zdy2] = gpuInterp2d(xp, yp, x, y, c [, mode]):
// the bicubic interpolant of coefficients c on the grid x, y at the points
// (xp, yp), with its gradient and second derivatives when asked for.
#include <climits>

#include "arguments.hxx"
#include "checks.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "interp_arguments.hxx"
#include "interp_codes.h"
#include "keyword_option.hxx"
#include "localization.h"

namespace {

const KeywordCode outOfRangeModes[] = {
    {L"C0", INTERP_C0},           {L"by_zero", INTERP_BY_ZERO}, {L"natural", INTERP_NATURAL},
    {L"periodic", INTERP_PERIODIC}, {L"by_nan", INTERP_BY_NAN},
};

// A row of at least two elements and no further pages.
bool gridRow(GpuPointer* v)
{
    return v->getRows() == 1 && v->getCols() >= 2 && v->getSize() == v->getCols();
}

}  // namespace

types::Function::ReturnValue orvane_gpuInterp2d(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuInterp2d";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 5, 6, nOut, 1, 6, name);
        checkGpuInit(name);
        const RealArgument xp(in[0], name, 1);
        const RealArgument yp(in[1], name, 2);
        const RealArgument x(in[2], name, 3);
        const RealArgument y(in[3], name, 4);
        const RealArgument c(in[4], name, 5);

        if (!sameShape(xp.get(), yp.get())) {
            throw formatMessage(gettext("%s: Wrong size for input argument #%d and #%d: Same size expected.\n"), name,
                                1, 2);
        }
        const char* rowVector = gettext("%s: Wrong size for input argument #%d: A row vector of size >= %d expected.\n");
        if (!gridRow(x.get())) {
            throw formatMessage(rowVector, name, 3, 2);
        }
        if (!gridRow(y.get())) {
            throw formatMessage(rowVector, name, 4, 2);
        }
        const int nx = x->getCols();
        const int ny = y->getCols();
        // 16 coefficients per cell, counted in 64 bits: a count beyond any
        // matrix is refused like a short column.
        const long long cells = static_cast<long long>(nx - 1) * (ny - 1);
        const long long needed = 16 * cells;
        if (c->getCols() != 1 || c->getSize() != c->getRows() || c->getRows() < needed) {
            throw formatMessage(
                gettext("%s: Wrong size for input argument #%d: A Colomn vector of size >= %d expected.\n"), name, 5,
                needed > INT_MAX ? INT_MAX : static_cast<int>(needed));
        }
        const int mode = in.size() > 5 ? keywordOption(in[5], outOfRangeModes, name, 6) : INTERP_C0;
        requirePoints(xp.get(), name, 1);
        requireIncreasingKnots(x.get(), name);
        requireIncreasingKnots(y.get(), name);

        InterpOutputs outputs(nOut == 1 ? 1 : nOut > 3 ? 6 : 3, xp.get());
        gpuInterp2d({xp.get(), yp.get(), x.get(), y.get(), c.get()}, nx, ny, outputs.list(), xp->getSize(), mode);
        outputs.handOver(nOut, out);
        return types::Function::OK;
    });
}
