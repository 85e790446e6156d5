// Module entry of libgpu_c.
#include <cwchar>

#include "api_orvane.h"
#include "feature_gateways.hxx"

// Names are compared exactly, case included, so a call registers at most one function. A null or
// unknown name registers nothing and still returns 1.
extern "C" int libgpu_c(const wchar_t* name)
{
    if (name == nullptr) {
        return 1;
    }
    if (std::wcscmp(name, L"gpuWithCuda") == 0) {
        addCStackFunction(L"gpuWithCuda", orvane_gpuWithCuda, L"libgpu_c");
    }
    if (std::wcscmp(name, L"gpuWithOpenCL") == 0) {
        addCStackFunction(L"gpuWithOpenCL", orvane_gpuWithOpenCL, L"libgpu_c");
    }
    return 1;
}
