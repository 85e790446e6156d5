// Kernels that go wrong: a read and a write `distance` elements past their
// vector (2^57 elements is beyond any address), and an integer division.
extern "C" __global__ void far_read(double* y, const double* x, double distance)
{
    const long long i = blockIdx.x * blockDim.x + threadIdx.x;
    y[i] = x[i + static_cast<long long>(distance)];
}

extern "C" __global__ void far_write(double* y, double distance)
{
    const long long i = blockIdx.x * blockDim.x + threadIdx.x;
    y[i + static_cast<long long>(distance)] = 1;
}

extern "C" __global__ void divide(double* y, int by)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    y[i] = 1000 / (by + i);
}
