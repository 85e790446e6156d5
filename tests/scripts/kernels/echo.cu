// Writes its value arguments back: out[0] = s, out[1] = i, mark[0] = 42.
extern "C" __global__ void echo_args(double* out, double s, int i, double* mark)
{
    out[0] = s;
    out[1] = i;
    mark[0] = 42;
}

// Adds one to every element it is given: x[0 .. n-1].
extern "C" __global__ void bump(double* x, int n)
{
    const int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < n)
        x[i] += 1;
}
