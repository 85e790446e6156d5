// G = gpuSetData(A): a new GPU matrix with A's shape and values.
#include <memory>

#include "arguments.hxx"
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"

types::Function::ReturnValue orvane_gpuSetData(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuSetData";
    return runGateway(name, [&] {
        checkGpuInit(name);
        checkArgumentCounts(static_cast<int>(in.size()), 1, 1, nOut, 1, 1, name);
        if (!in[0]->isDouble()) {
            return reportArgumentError("%s: Wrong type for input argument #%d: A matrix expected.\n", name, 1);
        }
        types::Double* host = static_cast<types::Double*>(in[0]);
        if (host->isEmpty()) {
            return reportArgumentError("%s: Wrong size for input argument #%d: non empty matrix expected.\n", name,
                                       1);
        }
        // Rows and columns, unless A has more dimensions: those are kept, since
        // rows x columns would drop the data of every further page.
        GpuPointer* result = nullptr;
        if (host->getDims() > 2) {
            result = host->isComplex()
                         ? createGpuPointer(host->get(), host->getImg(), host->getDims(), host->getDimsArray())
                         : createGpuPointer(host->get(), host->getDims(), host->getDimsArray());
        } else {
            result = host->isComplex()
                         ? createGpuPointer(host->get(), host->getImg(), host->getRows(), host->getCols())
                         : createGpuPointer(host->get(), host->getRows(), host->getCols());
        }
        if (result != nullptr) {
            out.push_back(result);
        }
        return types::Function::OK;
    });
}
