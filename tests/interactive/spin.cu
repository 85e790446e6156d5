// Kernels whose loop never ends when `forever` is set, as a wrong bound
// makes it; each pass adds one to the thread's element.
extern "C" __global__ void spin(double* y, int forever)
{
    volatile double* at = y + blockIdx.x * blockDim.x + threadIdx.x;
    do {
        *at = *at + 1;
    } while (forever != 0);
}

// The same with a barrier in the loop.
extern "C" __global__ void spin_barrier(double* y, int forever)
{
    volatile double* at = y + blockIdx.x * blockDim.x + threadIdx.x;
    do {
        *at = *at + 1;
        __syncthreads();
    } while (forever != 0);
}
