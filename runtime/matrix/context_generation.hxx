// The number of the current GPU context, for the runtime's own sources:
// gpuContextGeneration (gpu_runtime.hxx) reads it.
#ifndef ZELVAN_RUNTIME_CONTEXT_GENERATION_HXX
#define ZELVAN_RUNTIME_CONTEXT_GENERATION_HXX

// Called once for every GPU context made successfully.
void advanceGpuContextGeneration();

#endif
