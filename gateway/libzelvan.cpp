// Module entry: registers the gateway asked for by name.
#include <cwchar>

#include "context.hxx"
#include "gateways.hxx"

namespace {

// Ties an interpreter name to the function that serves it. The signature must match GW_FUNC, so a
// gateway is declared in gateways.hxx before it gets a row.
struct Registration {
    const wchar_t* name;
    types::Function::GW_FUNC gateway;
};

// Checked in this order; a name matches at most one row.
const Registration registrations[] = {
    {L"gpuInit", orvane_gpuInit},
    {L"gpuExit", orvane_gpuExit},
    {L"gpuDoubleCapability", orvane_gpuDoubleCapability},
    {L"gpuDeviceInfo", orvane_gpuDeviceInfo},
    {L"gpuDeviceMemInfo", orvane_gpuDeviceMemInfo},
    {L"gpuPtrInfo", orvane_gpuPtrInfo},
    {L"isGpuPointer", orvane_isGpuPointer},
    {L"gpuUsed", orvane_gpuUsed},
    {L"gpuUseCuda", orvane_gpuUseCuda},
    {L"gpuAlloc", orvane_gpuAlloc},
    {L"gpuOnes", orvane_gpuOnes},
    {L"gpuClone", orvane_gpuClone},
    {L"gpuMatrix", orvane_gpuMatrix},
    {L"gpuSize", orvane_gpuSize},
    {L"gpuGetData", orvane_gpuGetData},
    {L"gpuSetData", orvane_gpuSetData},
    {L"gpuComplex", orvane_gpuComplex},
    {L"gpuBuild", orvane_gpuBuild},
    {L"gpuLoadFunction", orvane_gpuLoadFunction},
    {L"gpuMult", orvane_gpuMult},
    {L"gpuDotMult", orvane_gpuDotMult},
    {L"gpuKronecker", orvane_gpuKronecker},
    {L"gpuAdd", orvane_gpuAdd},
    {L"gpuSum", orvane_gpuSum},
    {L"gpuSubtract", orvane_gpuSubtract},
    {L"gpuFFT", orvane_gpuFFT},
    {L"gpuInterp", orvane_gpuInterp},
    {L"gpuInterp2d", orvane_gpuInterp2d},
    {L"gpuSplin2d", orvane_gpuSplin2d},
    {L"gpuMin", orvane_gpuMin},
    {L"gpuMax", orvane_gpuMax},
    {L"gpuNorm", orvane_gpuNorm},
    {L"gpuTranspose", orvane_gpuTranspose},
};

}  // namespace

// One call registers at most one gateway. A null name or one without a row registers nothing, and
// the return value is 1 in those cases too, so it does not tell whether a gateway was found.
extern "C" int libzelvan(const wchar_t* name)
{
    if (name == nullptr) {
        return 1;
    }
    // The loop does not stop at a match, so the names in the table must stay unique; a repeated
    // name would be registered twice. The comparison is exact, case included: "gpuadd" does not
    // find "gpuAdd".
    for (const Registration& row : registrations) {
        if (std::wcscmp(name, row.name) == 0) {
            symbol::Context::getInstance()->addFunction(
                types::Function::createFunction(row.name, row.gateway, L"libzelvan"));
        }
    }
    return 1;
}
