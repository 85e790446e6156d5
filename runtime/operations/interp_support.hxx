// Checks shared by the interpolation operations, before any device work.
#ifndef ZELVAN_RUNTIME_INTERP_SUPPORT_HXX
#define ZELVAN_RUNTIME_INTERP_SUPPORT_HXX

#include <cstddef>
#include <vector>

class GpuPointer;

namespace operations {

// Throws GpuError (id 999) when a matrix list has not the length the
// operation reads.
void requireListLength(const std::vector<GpuPointer*>& list, std::size_t length);

// Throws GpuError (id 999) unless the count elements of knots are strictly
// increasing; the status of the test goes through the CUDA status check.
void requireStrictIncreasing(GpuPointer* knots, int count);

}  // namespace operations

#endif
