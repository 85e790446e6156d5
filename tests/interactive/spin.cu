// Kernels whose loop never ends when `forever` is set, as a wrong bound
// makes it; each pass adds one to the thread's element.
extern "C" __global__ void spin(double* y, int forever)
{
    volatile double* at = y + blockIdx.x * blockDim.x + threadIdx.x;
    do {
        *at = *at + 1;
    } while (forever != 0);
}

// The same with a barrier in the loop: its threads run as fibers (the build
// leaves a kernel with such a local as it is).
extern "C" __global__ void spin_barrier(double* y, int forever)
{
    volatile double* at = y + blockIdx.x * blockDim.x + threadIdx.x;
    do {
        *at = *at + 1;
        __syncthreads();
    } while (forever != 0);
}

// One the build rewrites block-structured.
extern "C" __global__ void spin_split(double* y, int forever)
{
    do {
        y[blockIdx.x * blockDim.x + threadIdx.x] += 1;
        __syncthreads();
    } while (forever != 0);
}
