// Per-block sums: block b writes the sum of its 256 elements to sums[b].
// A tree reduction in shared memory; blocks of exactly 256 threads.
extern "C" __global__ void block_sum(double* sums, const double* x, int n)
{
    __shared__ double partial[256];
    const unsigned t = threadIdx.x;
    const int i = blockIdx.x * blockDim.x + t;
    partial[t] = i < n ? x[i] : 0.0;
    __syncthreads();
    for (unsigned step = blockDim.x / 2; step > 0; step /= 2) {
        if (t < step)
            partial[t] += partial[t + step];
        __syncthreads();
    }
    if (t == 0)
        sums[blockIdx.x] = partial[0];
}
