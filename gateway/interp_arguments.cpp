/*
 * Checks the arguments of the interpolation gateways and owns their outputs. Failed checks throw
 * message texts, and output matrices stay with InterpOutputs until handOver passes the requested
 * ones on.
 */
#include "interp_arguments.hxx"

#include "checks.hxx"
#include "gpu_runtime.hxx"
#include "localization.h"

RealArgument::RealArgument(types::InternalType* value, const char* name, int position)
    : GpuArgument(value, name, position)
{
    // The base is already complete here, so a throw runs its destructor and frees any temporary.
    if (get()->isGpuComplex()) {
        throw formatMessage(gettext("%s: Wrong type for input argument #%d: Real matrix expected.\n"), name,
                            position);
    }
}

bool sameShape(GpuPointer* a, GpuPointer* b)
{
    return a->getRows() == b->getRows() && a->getCols() == b->getCols() && a->getSize() == b->getSize();
}

void requireIncreasingKnots(GpuPointer* knots, const char* name)
{
    if (!isStrictIncreasing(knots)) {
        throw formatMessage(gettext("%s: Wrong value for input arguments: Strict increasing vector expected.\n"),
                            name);
    }
}

void requirePoints(GpuPointer* points, const char* name, int position)
{
    if (points->getSize() == 0) {
        throw formatMessage(gettext("%s: Wrong size for input argument #%d: Non empty matrix expected.\n"), name,
                            position);
    }
}

InterpOutputs::InterpOutputs(std::size_t count, GpuPointer* model)
{
    for (std::size_t k = 0; k < count; ++k) {
        matrices.emplace_back(createGpuPointer(model->getDims(), model->getDimsArray(), false));
    }
}

std::vector<GpuPointer*> InterpOutputs::list() const
{
    // These pointers are borrowed and end with this object; after handOver the slots passed on
    // would be null here.
    std::vector<GpuPointer*> pointers;
    for (const std::unique_ptr<GpuPointer>& m : matrices) {
        pointers.push_back(m.get());
    }
    return pointers;
}

void InterpOutputs::handOver(int asked, types::typed_list& out)
{
    // The cast keeps the comparison signed, so a negative asked hands over nothing. With three
    // outputs and asked 1, slot 0 is released and the other two stay owned here.
    for (std::size_t k = 0; k < matrices.size() && static_cast<int>(k) < asked; ++k) {
        out.push_back(matrices[k].release());
    }
}
