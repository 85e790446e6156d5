// Module entry: registers the gateway asked for by name.
#include <cwchar>

#include "context.hxx"
#include "gateways.hxx"

namespace {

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
    {L"gpuUsed", orvane_gpuUsed},
    {L"gpuUseCuda", orvane_gpuUseCuda},
};

}  // namespace

extern "C" int libzelvan(const wchar_t* name)
{
    if (name == nullptr) {
        return 1;
    }
    for (const Registration& row : registrations) {
        if (std::wcscmp(name, row.name) == 0) {
            symbol::Context::getInstance()->addFunction(
                types::Function::createFunction(row.name, row.gateway, L"libzelvan"));
        }
    }
    return 1;
}
