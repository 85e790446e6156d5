// [yp, yp1, yp2, yp3] = gpuInterp(xp, x, y, d [, mode]): the cubic Hermite
// interpolant of knots x, values y and slopes d at the points xp, with its
// first three derivatives.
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
    {L"periodic", INTERP_PERIODIC}, {L"by_nan", INTERP_BY_NAN},   {L"linear", INTERP_LINEAR},
};

}  // namespace

types::Function::ReturnValue orvane_gpuInterp(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuInterp";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 4, 5, nOut, 1, 4, name);
        checkGpuInit(name);
        const RealArgument xp(in[0], name, 1);
        const RealArgument x(in[1], name, 2);
        const RealArgument y(in[2], name, 3);
        const RealArgument d(in[3], name, 4);

        // A vector: one column or one row, and no further pages.
        const int nx = x->getSize();
        const bool vector = (x->getCols() == 1 || x->getRows() == 1) && nx == x->getRows() * x->getCols();
        if (!vector || nx < 2) {
            throw formatMessage(gettext("%s: Wrong size for input argument #%d: A vector of size >= %d expected.\n"),
                                name, 2, 2);
        }
        const char* sameSize = gettext("%s: Wrong size for input argument #%d and #%d: Same size expected.\n");
        if (!sameShape(y.get(), x.get())) {
            throw formatMessage(sameSize, name, 2, 3);
        }
        if (!sameShape(d.get(), x.get())) {
            throw formatMessage(sameSize, name, 2, 4);
        }
        const int mode = in.size() > 4 ? keywordOption(in[4], outOfRangeModes, name, 5) : INTERP_C0;
        requirePoints(xp.get(), name, 1);
        requireIncreasingKnots(x.get(), name);

        InterpOutputs outputs(4, xp.get());
        gpuInterp({xp.get(), x.get(), y.get(), d.get()}, nx, outputs.list(), xp->getSize(), mode);
        outputs.handOver(nOut, out);
        return types::Function::OK;
    });
}
