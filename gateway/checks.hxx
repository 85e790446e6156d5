// Checks and error reporting shared by the gateways of libzelvan.
#ifndef ZELVAN_GATEWAY_CHECKS_HXX
#define ZELVAN_GATEWAY_CHECKS_HXX

#include <string>

#include "GpuError.hxx"
#include "Orvaneerror.h"
#include "function.hxx"
#include "internal.hxx"
#include "localization.h"

// Text of a failed argument check: translated and fully formatted.
using MessageException = std::string;

// printf-style formatting into a string.
std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Throws the count messages when nIn or nOut is out of range. With
// minOut == maxOut == 0 one requested output counts as none.
void checkArgumentCounts(int nIn, int minIn, int maxIn, int nOut, int minOut, int maxOut,
                         const char* name);

// Throws the not-initialised message unless the GPU is initialised; makes the
// toolbox's context current on this thread.
void checkGpuInit(const char* name);

// A GPU matrix or a loaded kernel.
bool isGpuValue(types::InternalType* value);

// Removes every variable holding a GPU value, so that the interpreter deletes
// it while its CUDA context still exists. When a removal fails, writes the
// name to std::wcout and throws the clear-failed message; the variables after
// it are not visited.
void clearGpuVariables(const char* name);

class GpuPointer;

// Throws the two-dimensional message when value has more than two dimensions
// of which a trailing one differs from 1: the matrix product and the
// transpose are defined on matrices.
void checkTwoDimensional(GpuPointer* value, const char* name, int position);

// Runs a gateway body and reports what it throws: a message text with 999, a
// GpuError with its id. Returns the body's result, or Error after a report.
template <typename Body>
types::Function::ReturnValue runGateway(const char* name, Body&& body)
{
    try {
        return body();
    } catch (const MessageException& text) {
        Orvaneerror(999, "%s", text.c_str());
    } catch (const GpuError& e) {
        Orvaneerror(e.getId(), "%s: %s\n", name, e.what());
    }
    return types::Function::Error;
}

#endif
