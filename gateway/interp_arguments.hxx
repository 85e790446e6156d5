// Pieces shared by the interpolation gateways: real matrix arguments, the
// not-increasing refusal and outputs shaped like the evaluation points.
#ifndef ZELVAN_GATEWAY_INTERP_ARGUMENTS_HXX
#define ZELVAN_GATEWAY_INTERP_ARGUMENTS_HXX

#include <memory>
#include <vector>

#include "GpuPointer.hxx"
#include "arguments.hxx"
#include "function.hxx"

// A converted matrix argument that must be real: throws the real-expected
// message for a complex one (the temporary, if any, is deleted with it).
class RealArgument : public GpuArgument {
public:
    RealArgument(types::InternalType* value, const char* name, int position);
};

// True when a has exactly b's rows, columns and element count.
bool sameShape(GpuPointer* a, GpuPointer* b);

// Throws the not-increasing message unless knots is strictly increasing.
void requireIncreasingKnots(GpuPointer* knots, const char* name);

// Throws the non-empty message for evaluation points without elements.
void requirePoints(GpuPointer* points, const char* name, int position);

// Output matrices owned by the gateway until handed to the interpreter.
class InterpOutputs {
public:
    // count real matrices with the full shape of model.
    InterpOutputs(std::size_t count, GpuPointer* model);

    std::vector<GpuPointer*> list() const;
    // Appends the first asked outputs to out; the others are deleted with
    // this object.
    void handOver(int asked, types::typed_list& out);

private:
    std::vector<std::unique_ptr<GpuPointer>> matrices;
};

#endif
