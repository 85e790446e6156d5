// Z = gpuComplex(re, im): a complex GPU matrix re + i*im. Each part is a host
// scalar, a host matrix or a GPU matrix; a one-element part is spread over
// the shape of the other.
#include <memory>

#include "arguments.hxx"
#include "checks.hxx"
#include "double.hxx"
#include "gateways.hxx"
#include "gpu_runtime.hxx"
#include "localization.h"

namespace {

// One part of the result as the user gave it.
struct Part {
    Part(types::InternalType* value, const char* name, int position)
    {
        bool isComplex = false;
        if (value->isDouble() && static_cast<types::Double*>(value)->getSize() == 1) {
            scalar = hostScalarValue(value);
            isComplex = value->isComplex();
        } else {
            device = std::make_unique<GpuArgument>(value, name, position);
            isComplex = device->get()->isGpuComplex();
        }
        if (isComplex) {
            throw formatMessage(gettext("%s: Wrong type for input argument #%d: Real matrix expected.\n"), name,
                                position);
        }
    }

    bool onDevice() const { return device != nullptr; }
    GpuPointer* gpu() const { return device->get(); }
    int count() const { return onDevice() ? gpu()->getSize() : 1; }
    int rows() const { return onDevice() ? gpu()->getRows() : 1; }
    int cols() const { return onDevice() ? gpu()->getCols() : 1; }
    // The one element of a one-element part.
    double value() const
    {
        if (!onDevice()) {
            return scalar;
        }
        double element = 0.0;
        gpu()->getData(&element);
        return element;
    }

    std::unique_ptr<GpuArgument> device;
    double scalar = 0.0;
};

// A new real GPU matrix shaped like model (1 x 1 for a host scalar), every
// element equal to value.
std::unique_ptr<GpuPointer> filledLike(const Part& model, double value)
{
    std::unique_ptr<GpuPointer> filled(model.onDevice()
                                           ? createGpuPointer(model.gpu()->getDims(), model.gpu()->getDimsArray(), false)
                                           : createGpuPointer(1, 1, false));
    filled->initMatrix(value);
    return filled;
}

}  // namespace

types::Function::ReturnValue orvane_gpuComplex(types::typed_list& in, int nOut, types::typed_list& out)
{
    const char* name = "gpuComplex";
    return runGateway(name, [&] {
        checkArgumentCounts(static_cast<int>(in.size()), 2, 2, nOut, 1, 1, name);
        checkGpuInit(name);
        const Part first(in[0], name, 1);
        const Part second(in[1], name, 2);
        const int t = first.count();
        const int u = second.count();
        const bool sameShape = first.rows() == second.rows() && first.cols() == second.cols();
        const bool bothOnDevice = first.onDevice() && second.onDevice();
        // Two parts of several elements must match; a part without elements
        // matches nothing (there is nothing to spread and nothing to pair).
        if ((t >= 2 && u >= 2 && !sameShape) || t == 0 || u == 0 || (t != u && t != 1 && u != 1)) {
            throw formatMessage(gettext("%s: Wrong size for input argument #%d and #%d: Same size expected.\n"), name,
                                1, 2);
        }

        std::unique_ptr<GpuPointer> filledRe;
        std::unique_ptr<GpuPointer> filledIm;
        GpuPointer* re = nullptr;
        GpuPointer* im = nullptr;
        if (bothOnDevice && t == u) {
            re = first.gpu();
            im = second.gpu();
        } else if (t == 1) {
            filledRe = filledLike(second, first.value());
            re = filledRe.get();
            if (second.onDevice()) {
                im = second.gpu();
            } else {
                filledIm = filledLike(second, second.value());
                im = filledIm.get();
            }
        } else {
            filledIm = filledLike(first, second.value());
            im = filledIm.get();
            re = first.gpu();
        }
        out.push_back(gpuRealImgToComplex(re, im));
        return types::Function::OK;
    });
}
