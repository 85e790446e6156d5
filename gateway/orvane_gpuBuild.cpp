// module = gpuBuild(source [, options]): builds a user module; the runtime
// builds nothing, so the call goes on to the interpreter's %_gpuBuild.
#include <memory>

#include "GpuKernel.hxx"
#include "charEncoding.h"
#include "checks.hxx"
#include "gateways.hxx"
#include "heap_text.hxx"
#include "overload.hxx"
#include "string.hxx"

namespace {

// A scalar string argument as narrow text.
std::unique_ptr<HeapText> scalarString(types::InternalType* value, int position)
{
    // Must come before the cast to String; the throw reaches runGateway because the callers run
    // inside its body.
    if (!value->isString()) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: String expected.\n"), "gpuBuild", position);
    }
    types::String* text = static_cast<types::String*>(value);
    if (!text->isScalar()) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: Scalar String expected.\n"), "gpuBuild",
                            position);
    }
    // HeapText frees the converted text with MyHeapFree. It can be neither copied nor moved, so it
    // is returned through a unique_ptr, which also lets the caller leave options null.
    return std::make_unique<HeapText>(wide_string_to_UTF8(text->get(0).c_str()));
}

}  // namespace

types::Function::ReturnValue orvane_gpuBuild(types::typed_list& in, int nOut, types::typed_list& out)
{
    return runGateway("gpuBuild", [&] {
        checkGpuInit("gpuBuild");
        checkArgumentCounts(static_cast<int>(in.size()), 1, 2, nOut, 1, 2, "gpuBuild");
        std::unique_ptr<HeapText> fileName = scalarString(in[0], 1);
        std::unique_ptr<HeapText> options;
        if (in.size() == 2) {
            options = scalarString(in[1], 2);
        }
        // Without a second argument, the build gets an empty option text instead of a null
        // pointer.
        char* built = gpuBuild(fileName->text, options ? options->text : "");
        // Both texts are needed only during the build, so they are freed before the interpreter
        // may be called.
        fileName.reset();
        options.reset();
        if (built != nullptr) {
            out.push_back(new types::String(built));
            // built belongs to this gateway and is freed only after the String has been
            // constructed from it.
            MyHeapFree(built);
            return types::Function::OK;
        }
        // A null result selects this path. Nothing has been appended to out yet, and the original
        // arguments go on unchanged; the overload's return value becomes the gateway's.
        return Overload::call(L"%_gpuBuild", in, nOut, out, false);
    });
}
