// 64 KiB of static shared memory: more than a block may have (48 KiB).
extern "C" __global__ void big_shared(double* out)
{
    __shared__ double buffer[8192];
    buffer[threadIdx.x] = threadIdx.x;
    __syncthreads();
    out[threadIdx.x] = buffer[threadIdx.x];
}
