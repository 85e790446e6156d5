#include "context_generation.hxx"

#include "gpu_runtime.hxx"

namespace {

// Never reused: a number names one context for the life of the process.
unsigned lastGeneration = 0;

}  // namespace

void advanceGpuContextGeneration()
{
    ++lastGeneration;
}

unsigned gpuContextGeneration()
{
    return getCudaContext() != nullptr ? lastGeneration : 0;
}
