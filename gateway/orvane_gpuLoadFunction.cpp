// kernel = gpuLoadFunction([module; "Cuda"], name, blockY, blockX, gridY, gridX):
// loads one kernel of a user module as a kernel value.
#include <memory>

#include "GpuKernel.hxx"
#include "arguments.hxx"
#include "charEncoding.h"
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "heap_text.hxx"
#include "string.hxx"

namespace {

const char* const name = "gpuLoadFunction";

}  // namespace

// Converts the module pair and the kernel name to UTF-8, collects four scalars as the launch
// geometry, and hands everything to the runtime loader. All arguments are checked before the
// loader is called, and the kernel object it returns becomes the output value.
types::Function::ReturnValue orvane_gpuLoadFunction(types::typed_list& in, int nOut, types::typed_list& out)
{
    return runGateway(name, [&] {
        checkGpuInit(name);
        checkArgumentCounts(static_cast<int>(in.size()), 6, 6, nOut, 1, 1, name);
        if (!in[0]->isString()) {
            throw formatMessage(gettext("%s: Wrong type for input argument #%d: String expected.\n"), name, 1);
        }
        types::String* pair = static_cast<types::String*>(in[0]);
        // Element 0 is the module file and element 1 the mode; the mode's text is passed on to the
        // loader without being compared here.
        if (pair->getSize() != 2) {
            throw formatMessage(gettext("%s: Wrong size for input argument #%d: String of size %d expected.\n"), name,
                                1, 2);
        }
        HeapText moduleFile(wide_string_to_UTF8(pair->get(0).c_str()));
        HeapText mode(wide_string_to_UTF8(pair->get(1).c_str()));
        if (!in[1]->isString()) {
            throw formatMessage(gettext("%s: Wrong type for input argument #%d: String expected.\n"), name, 2);
        }
        types::String* kernelName = static_cast<types::String*>(in[1]);
        if (!kernelName->isScalar()) {
            throw formatMessage(gettext("%s: Wrong size for input argument #%d: Scalar String expected.\n"), name, 2);
        }
        HeapText kernel(wide_string_to_UTF8(kernelName->get(0).c_str()));
        // Filled in argument order from positions 3 to 6 at index position - 3: blockY, blockX,
        // gridY, gridX. For example, argument 5 (gridY) lands in geometry[2].
        int geometry[4] = {0, 0, 0, 0};
        for (int position = 3; position <= 6; ++position) {
            types::InternalType* value = in[static_cast<std::size_t>(position - 1)];
            // isDouble is tested first because the cast at the end of the condition relies on it.
            // Complex values are refused, as only the real part is read below.
            if (!value->isDouble() || value->isComplex() || !static_cast<types::Double*>(value)->isScalar()) {
                throw formatMessage(gettext("%s: Wrong type for input argument #%d: Scalar expected.\n"), name,
                                    position);
            }
            geometry[position - 3] = truncateToInt(static_cast<types::Double*>(value)->get(0));
        }
        // These pointers are borrowed from the HeapText objects, which must outlive the loader
        // call.
        char* modulePair[2] = {moduleFile.text, mode.text};
        GpuKernel* loaded = gpuLoadFunction(modulePair, geometry, kernel.text);
        // A null kernel adds nothing to the output list.
        if (loaded != nullptr) {
            out.push_back(loaded);
        }
        return types::Function::OK;
    });
}
