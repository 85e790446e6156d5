// The gateways of module libzelvan and its entry.
#ifndef ZELVAN_GATEWAY_GATEWAYS_HXX
#define ZELVAN_GATEWAY_GATEWAYS_HXX

#include "function.hxx"

// Registers the gateway whose interpreter name is name; always returns 1.
extern "C" __attribute__((visibility("default"))) int libzelvan(const wchar_t* name);

// GPU state
types::Function::ReturnValue orvane_gpuInit(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuExit(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuUsed(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuUseCuda(types::typed_list& in, int nOut, types::typed_list& out);

// Device reports
types::Function::ReturnValue orvane_gpuDoubleCapability(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuDeviceInfo(types::typed_list& in, int nOut, types::typed_list& out);
types::Function::ReturnValue orvane_gpuDeviceMemInfo(types::typed_list& in, int nOut, types::typed_list& out);

#endif
