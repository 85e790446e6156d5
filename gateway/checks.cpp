/*
 * Refuses bad gateway calls by throwing a fully formatted text, which runGateway catches and
 * reports with id 999. The checks build their messages with formatMessage, so a gateway body can
 * stop at the first failure without cleaning up by hand. The same file sweeps the interpreter's
 * variables for GPU values.
 */
#include "checks.hxx"

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <list>
#include <vector>

#include "context.hxx"
#include "GpuPointer.hxx"
#include "gpu_runtime.hxx"
#include "localization.h"
#include "symbol.hxx"

std::string formatMessage(const char* format, ...)
{
    // The first vsnprintf call uses up args while measuring, so the second pass needs its own
    // copy, taken beforehand.
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    // length leaves out the terminating null, hence the extra element: "%s: %d" with "gpuAdd" and
    // 2 measures 9 and needs 10. A zero or negative length gives an empty text.
    if (length > 0) {
        std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, again);
        text.assign(buffer.data(), static_cast<std::size_t>(length));
    }
    va_end(again);
    return text;
}

void checkArgumentCounts(int nIn, int minIn, int maxIn, int nOut, int minOut, int maxOut,
                         const char* name)
{
    if (nIn < minIn || nIn > maxIn) {
        if (minIn == maxIn) {
            throw formatMessage(gettext("%s: Wrong number of input argument(s): %d expected.\n"),
                                name, minIn);
        }
        throw formatMessage(gettext("%s: Wrong number of input argument(s): %d to %d expected.\n"),
                            name, minIn, maxIn);
    }
    // With both limits 0, a request for 1 output becomes 0 and passes, while 2 becomes 1 and is
    // refused.
    if (minOut == 0 && maxOut == 0) {
        --nOut;
    }
    if (nOut < minOut || nOut > maxOut) {
        if (minOut == maxOut) {
            throw formatMessage(gettext("%s: Wrong number of output argument(s): %d expected.\n"),
                                name, minOut);
        }
        throw formatMessage(
            gettext("%s: Wrong number of output argument(s): %d to %d expected.\n"), name, minOut,
            maxOut);
    }
}

void checkGpuInit(const char* name)
{
    // Any result other than 1 counts as not initialised.
    if (isGpuInit() != 1) {
        throw formatMessage(
            gettext("%s: gpu is not initialised. Please launch gpuInit() before use this function."),
            name);
    }
}

bool isGpuValue(types::InternalType* value)
{
    const std::wstring type = value->getTypeStr();
    return (value->isUserType() && type == L"DeviceDataType") || type == L"DeviceKernel";
}

void clearGpuVariables(const char* name)
{
    symbol::Context* context = symbol::Context::getInstance();
    // The names are collected first, so removing variables in the loop does not disturb the list
    // being walked.
    std::list<std::wstring> names;
    context->getVarsName(names);
    for (const std::wstring& variable : names) {
        types::InternalType* value = context->get(symbol::Symbol(variable));
        // The null test must come first because isGpuValue calls methods on the value.
        if (value == nullptr || !isGpuValue(value)) {
            continue;
        }
        if (!context->remove(symbol::Symbol(variable))) {
            std::wcout << L"remove var: " << variable << L"   FAILED" << std::endl;
            throw formatMessage(gettext("%s:GPU variables clear failed.\n"), name);
        }
    }
}

void checkTwoDimensional(GpuPointer* value, const char* name, int position)
{
    const int count = value->getDims();
    const int* dims = value->getDimsArray();
    // Rows and columns are skipped: 3 x 4 x 1 passes, 3 x 4 x 2 throws.
    for (int d = 2; d < count; ++d) {
        if (dims[d] != 1) {
            throw formatMessage(gettext("%s: Wrong size for input argument #%d: A two-dimensional matrix expected.\n"),
                                name, position);
        }
    }
}
