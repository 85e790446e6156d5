// Does not compile: line 5 names nothing.
extern "C" __global__ void broken(double* y)
{
    const int i = threadIdx.x;
    y[i] = no_such_variable;
}
