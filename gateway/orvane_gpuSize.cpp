// dims = gpuSize(G) or [d1, ..., dn] = gpuSize(G): the dimensions of G.
#include "arguments.hxx"
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"

types::Function::ReturnValue orvane_gpuSize(types::typed_list& in, int nOut, types::typed_list& out)
{
    // The lambda captures name and the argument lists by reference, so its throws and its return
    // value both pass through runGateway.
    const char* name = "gpuSize";
    return runGateway(name, [&] {
        // Up to 1000 outputs pass here because the right count depends on G and is known only once
        // its dimensions have been read.
        checkArgumentCounts(static_cast<int>(in.size()), 1, 1, nOut, 1, 1000, name);
        checkGpuInit(name);
        GpuPointer* gpu = describedGpuPointer(in[0], name);
        const int dims = gpu->getDims();
        const int* extents = gpu->getDimsArray();
        // One output is tested first and gets the whole row. For a 3 x 4 matrix, one output gives
        // [3 4], two give 3 and 4, and three throw with "2 expected".
        if (nOut == 1) {
            auto* row = new types::Double(1, dims);
            for (int d = 0; d < dims; ++d) {
                row->set(d, extents[d]);
            }
            out.push_back(row);
        } else if (nOut == dims) {
            for (int d = 0; d < dims; ++d) {
                out.push_back(new types::Double(extents[d]));
            }
        } else {
            throw formatMessage(gettext("%s: Wrong number of output argument(s): %d expected.\n"), name, dims);
        }
        return types::Function::OK;
    });
}
