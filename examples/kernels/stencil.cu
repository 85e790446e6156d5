// Five-point Laplacian of a rows x cols column-major grid, 2-D blocks over a
// 2-D grid; the border of out is left as it is.
extern "C" __global__ void laplace(double* out, const double* in, int rows, int cols)
{
    const int r = blockIdx.x * blockDim.x + threadIdx.x;
    const int c = blockIdx.y * blockDim.y + threadIdx.y;
    if (r <= 0 || c <= 0 || r >= rows - 1 || c >= cols - 1)
        return;
    const int k = c * rows + r;
    out[k] = in[k - 1] + in[k + 1] + in[k - rows] + in[k + rows] - 4.0 * in[k];
}
