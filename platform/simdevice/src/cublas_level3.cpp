// Matrix product of the legacy cuBLAS interface, column-major, computed by
// OpenBLAS in place: the only extra work is one range check per operand.
// NaN and Inf follow the BLAS definition, which the GPU library shares: with
// beta 0, C is written without being read (NaN in C does not survive); with
// alpha 0, A and B are not read (C becomes beta C); otherwise every product
// is formed, so NaN and Inf in A or B propagate.
#include <algorithm>

#include <cblas.h>

#include "cublas_state.h"
#include "executor.h"

using simdevice::blas::BlasThreads;
using simdevice::blas::enter;
using simdevice::blas::matrixIsLive;
using simdevice::blas::record;

namespace {

// 'n', 't' and 'c' in either case; 'c' is a plain transpose for real data.
bool transposition(char code, bool complex, CBLAS_TRANSPOSE* result)
{
    switch (code) {
    case 'n': case 'N': *result = CblasNoTrans; return true;
    case 't': case 'T': *result = CblasTrans; return true;
    case 'c': case 'C': *result = complex ? CblasConjTrans : CblasTrans; return true;
    default: return false;
    }
}

struct GemmShape {
    CBLAS_TRANSPOSE ta, tb;
    int rowsA, colsA, rowsB, colsB;
};

// Argument checks in the order of the BLAS reference (transpositions,
// dimensions, leading dimensions), then the memory of every operand that
// will be read or written. Records the failure and answers false; also false
// without a failure when there is nothing to compute.
template <class T>
bool gemmOk(bool complex, char transa, char transb, int m, int n, int k, const T* a, int lda, const T* b,
            int ldb, const T* c, int ldc, GemmShape* shape)
{
    if (!transposition(transa, complex, &shape->ta) || !transposition(transb, complex, &shape->tb) || m < 0 ||
        n < 0 || k < 0) {
        record(CUBLAS_STATUS_INVALID_VALUE);
        return false;
    }
    const bool plainA = shape->ta == CblasNoTrans;
    const bool plainB = shape->tb == CblasNoTrans;
    shape->rowsA = plainA ? m : k;
    shape->colsA = plainA ? k : m;
    shape->rowsB = plainB ? k : n;
    shape->colsB = plainB ? n : k;
    if (lda < std::max(1, shape->rowsA) || ldb < std::max(1, shape->rowsB) || ldc < std::max(1, m)) {
        record(CUBLAS_STATUS_INVALID_VALUE);
        return false;
    }
    if (m == 0 || n == 0) return false;
    const bool live = matrixIsLive(c, m, n, ldc, sizeof(T)) &&
                      (k == 0 || (matrixIsLive(a, shape->rowsA, shape->colsA, lda, sizeof(T)) &&
                                  matrixIsLive(b, shape->rowsB, shape->colsB, ldb, sizeof(T))));
    if (!live) {
        record(CUBLAS_STATUS_MAPPING_ERROR);
        return false;
    }
    return true;
}

// The work of a product in multiply-adds of a real one (a complex
// multiply-add counts as four), for the thread count. A product of small
// inner dimension (an outer product at k = 1) is bound by writing C, not by
// its few multiply-adds: each element of C counts as much as an element of a
// vector routine, so that C is written by as many threads as a copy of its
// size would use.
double productWork(int m, int n, int k, double perMultiplyAdd)
{
    const double elements = double(m) * n;
    const double multiplyAdds = perMultiplyAdd * elements * k;
    const double writing = elements * (BlasThreads::kProductMultiplyAdds / BlasThreads::kVectorElements);
    return std::max(multiplyAdds, writing);
}

struct OuterProduct {
    int m;
    double alpha;
    const double* a;
    int strideA;
    const double* b;
    int strideB;
    double* c;
    int ldc;
};

// Block j writes column j of C = alpha a b' from scratch. The product is
// the one the BLAS kernels form for k = 1 and beta = 0: alpha (a_i b_j)
// added to the zero C, which also makes a product of -0 a +0.
void outerColumn(const unsigned char* arguments, simdevice::ThreadRange& range)
{
    const OuterProduct& p = *reinterpret_cast<const OuterProduct*>(arguments);
    const double bj = p.b[std::size_t(blockIdx.x) * p.strideB];
    double* column = p.c + std::size_t(blockIdx.x) * p.ldc;
    for (int i = 0; i < p.m; ++i) {
        column[i] = p.alpha * (p.a[std::size_t(i) * p.strideA] * bj) + 0.0;
    }
    (void)range;
}

// C = alpha a b' for k = 1 and beta = 0, in one pass over C spread over the
// executor's workers; false when the shape is not one for it.
bool outerProduct(const GemmShape& shape, int m, int n, int k, double alpha, const double* a, int lda,
                  const double* b, int ldb, double beta, double* c, int ldc)
{
    // A zero alpha is the BLAS's early return (C = 0 without reading a or b).
    if (k != 1 || beta != 0.0 || alpha == 0.0 || n > 65535) return false;
    // a is m x 1 (a column, or a row of a transposed 1 x m), b' is 1 x n.
    const int strideA = shape.ta == CblasNoTrans ? 1 : lda;
    const int strideB = shape.tb == CblasNoTrans ? ldb : 1;
    const OuterProduct job{m, alpha, a, strideA, b, strideB, c, ldc};
    const simdevice::LaunchShape launch{dim3(static_cast<unsigned>(n)), dim3(1), 0};
    simdevice::executeKernel(outerColumn, simdevice::KernelMode::block, reinterpret_cast<const unsigned char*>(&job),
                             launch, static_cast<std::uint64_t>(m));
    return true;
}

}  // namespace

extern "C" {

void cublasDgemm(char transa, char transb, int m, int n, int k, double alpha, const double* a, int lda,
                 const double* b, int ldb, double beta, double* c, int ldc)
{
    GemmShape shape;
    if (!enter("cublasDgemm") || !gemmOk(false, transa, transb, m, n, k, a, lda, b, ldb, c, ldc, &shape)) return;
    if (outerProduct(shape, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc)) return;
    const BlasThreads threads(productWork(m, n, k, 1.0), BlasThreads::kProductMultiplyAdds);
    cblas_dgemm(CblasColMajor, shape.ta, shape.tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void cublasZgemm(char transa, char transb, int m, int n, int k, cuDoubleComplex alpha, const cuDoubleComplex* a,
                 int lda, const cuDoubleComplex* b, int ldb, cuDoubleComplex beta, cuDoubleComplex* c, int ldc)
{
    GemmShape shape;
    if (!enter("cublasZgemm") || !gemmOk(true, transa, transb, m, n, k, a, lda, b, ldb, c, ldc, &shape)) return;
    const BlasThreads threads(productWork(m, n, k, 4.0), BlasThreads::kProductMultiplyAdds);
    cblas_zgemm(CblasColMajor, shape.ta, shape.tb, m, n, k, &alpha, a, lda, b, ldb, &beta, c, ldc);
}

}  // extern "C"
