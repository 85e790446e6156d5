// y = a*x + y over n elements, one thread per element.
extern "C" __global__ void axpy(double* y, const double* x, double a, int n)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n)
        y[i] = a * x[i] + y[i];
}
