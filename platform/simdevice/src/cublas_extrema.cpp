// Positions of the extreme elements of a complex vector, by the BLAS
// measure |re| + |im|. Written here rather than taken from CBLAS: CBLAS has no
// izamin, and both must share the BLAS rules exactly: 1-based, the first of
// equal elements wins, 0 for n <= 0 or incx <= 0, and a NaN never replaces
// the current candidate (so only a leading NaN is ever chosen).
#include <cmath>

#include "cublas_state.h"

namespace {

double measure(const cuDoubleComplex& z)
{
    return std::fabs(z.x) + std::fabs(z.y);
}

template <class Better>
int position(const char* entryPoint, int n, const cuDoubleComplex* x, int incx, Better better)
{
    if (!simdevice::blas::enter(entryPoint) || n <= 0 || incx <= 0) return 0;
    if (!simdevice::blas::vectorIsLive(x, n, incx, sizeof(cuDoubleComplex))) {
        simdevice::blas::record(CUBLAS_STATUS_MAPPING_ERROR);
        return 0;
    }
    int found = 1;
    double best = measure(x[0]);
    for (int i = 1; i < n; ++i) {
        const double value = measure(x[static_cast<long long>(i) * incx]);
        if (better(value, best)) {
            best = value;
            found = i + 1;
        }
    }
    return found;
}

}  // namespace

extern "C" {

int cublasIzamax(int n, const cuDoubleComplex* x, int incx)
{
    return position("cublasIzamax", n, x, incx, [](double a, double b) { return a > b; });
}

int cublasIzamin(int n, const cuDoubleComplex* x, int incx)
{
    return position("cublasIzamin", n, x, incx, [](double a, double b) { return a < b; });
}

}  // extern "C"
