// Matrix product of the legacy cuBLAS interface, column-major, computed by
// OpenBLAS in place: the only extra work is one range check per operand.
// NaN and Inf follow the BLAS definition, which the GPU library shares: with
// beta 0, C is written without being read (NaN in C does not survive); with
// alpha 0, A and B are not read (C becomes beta C); otherwise every product
// is formed, so NaN and Inf in A or B propagate.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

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

// Mid-size products are cut into tiles of C, each one single-threaded
// OpenBLAS call, run by the executor's workers. The caller starts on the
// first tile at once and the helpers, which spin a while after each grid,
// join as they wake; OpenBLAS would first wake its own threads, asleep since
// its last call (they spin some 50 us, see the shell), and wait for the last
// of them. A tile holds about kProductMultiplyAdds (some 25 us of one
// core), as an OpenBLAS thread does: a 100 x 100 product, 1.9 of those, is
// cut in two, and one of less than 1.5 runs on this thread. If a helper is
// slow to wake, the caller makes its tile too. There are up to
// kTilesPerWorker tiles per worker, taken as workers come free: the cores of
// this machine run the same tile at speeds up to twice apart, and with one
// tile each, the helpers done first went to sleep before the slowest was,
// and woke late for the next product (300 x 300 on 15 workers: 400-520 us a
// call after a loop of a lighter kernel, 200-270 with three tiles each).
// From kOwnThreadsWork (1000 x 1000) on, OpenBLAS's threads, which share
// their packed operands, are as fast and make the product as before.
//
// The tiles follow from the shape and the worker count alone. Their edges lie
// on multiples of kTileEdge rows and columns, a multiple of the register
// blocks of OpenBLAS's kernels: every element of a real product then goes
// through the same kernel code, in the same order, as in one call over C.
constexpr double kOwnThreadsWork = 1e9;
constexpr int kTilesPerWorker = 3;
constexpr int kTileEdge = 8;

// C cut into rowTiles x columnTiles tiles.
struct Tiling {
    int rowTiles, columnTiles;
    int tiles() const { return rowTiles * columnTiles; }
};

int edgeGroups(int extent) { return (extent + kTileEdge - 1) / kTileEdge; }

// First row (or column) of part `part` of `parts` over `extent`: the groups
// of kTileEdge are spread as evenly as they go.
int tileStart(int extent, int parts, int part)
{
    const std::int64_t group = std::int64_t(edgeGroups(extent)) * part / parts;
    return static_cast<int>(std::min<std::int64_t>(extent, group * kTileEdge));
}

// About `wanted` tiles, as square as C allows (fewer when C is too narrow):
// a tile's call packs its rows of op(A) and its columns of op(B), so thin
// tiles pack the same operand again and again.
Tiling tiling(int m, int n, int wanted)
{
    const long rows = std::lround(std::sqrt(double(wanted) * m / n));
    const int rowTiles = static_cast<int>(std::clamp<long>(rows, 1, std::min(wanted, edgeGroups(m))));
    const long columns = std::lround(double(wanted) / rowTiles);
    return Tiling{rowTiles, static_cast<int>(std::clamp<long>(columns, 1, edgeGroups(n)))};
}

template <class T>
struct TileJob {
    GemmShape shape;
    int m, n, k;
    T alpha;
    const T* a;
    int lda;
    const T* b;
    int ldb;
    T beta;
    T* c;
    int ldc;
    Tiling tiles;
};

void tileProduct(const TileJob<double>& job, int rows, int columns, const double* a, const double* b, double* c)
{
    cblas_dgemm(CblasColMajor, job.shape.ta, job.shape.tb, rows, columns, job.k, job.alpha, a, job.lda, b, job.ldb,
                job.beta, c, job.ldc);
}

void tileProduct(const TileJob<cuDoubleComplex>& job, int rows, int columns, const cuDoubleComplex* a,
                 const cuDoubleComplex* b, cuDoubleComplex* c)
{
    cblas_zgemm(CblasColMajor, job.shape.ta, job.shape.tb, rows, columns, job.k, &job.alpha, a, job.lda, b, job.ldb,
                &job.beta, c, job.ldc);
}

// Block t makes tile t (down the rows first); blocks past the last tile only
// fill the grid up to the worker count.
template <class T>
void productTile(const unsigned char* arguments, simdevice::ThreadRange& range)
{
    (void)range;
    const TileJob<T>& job = *reinterpret_cast<const TileJob<T>*>(arguments);
    const int tile = static_cast<int>(blockIdx.x);
    if (tile >= job.tiles.tiles()) return;
    const int i = tile % job.tiles.rowTiles, j = tile / job.tiles.rowTiles;
    const int row = tileStart(job.m, job.tiles.rowTiles, i);
    const int rows = tileStart(job.m, job.tiles.rowTiles, i + 1) - row;
    const int column = tileStart(job.n, job.tiles.columnTiles, j);
    const int columns = tileStart(job.n, job.tiles.columnTiles, j + 1) - column;
    // Where row `row` of op(A) and column `column` of op(B) start.
    const std::size_t aStart = job.shape.ta == CblasNoTrans ? std::size_t(row) : std::size_t(row) * job.lda;
    const std::size_t bStart = job.shape.tb == CblasNoTrans ? std::size_t(column) * job.ldb : std::size_t(column);
    tileProduct(job, rows, columns, job.a + aStart, job.b + bStart, job.c + std::size_t(column) * job.ldc + row);
}

bool isZero(double v) { return v == 0.0; }
bool isZero(cuDoubleComplex v) { return v.x == 0.0 && v.y == 0.0; }

// C = alpha op(A) op(B) + beta C in tiles on the executor's workers; false
// when one OpenBLAS call makes it: a single worker, a product too small to
// share or large enough for OpenBLAS's threads, or none at all (k = 0 or
// alpha = 0: C = beta C, without reading A or B).
template <class T>
bool tiledProduct(const GemmShape& shape, int m, int n, int k, T alpha, const T* a, int lda, const T* b, int ldb,
                  T beta, T* c, int ldc, double work)
{
    const int workers = simdevice::executorWorkerCount();
    if (workers < 2 || k == 0 || isZero(alpha) || work >= kOwnThreadsWork) return false;
    const double fit = work / BlasThreads::kProductMultiplyAdds;
    const int most = kTilesPerWorker * workers;
    const int wanted = fit < most ? static_cast<int>(fit + 0.5) : most;
    const TileJob<T> job{shape, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, tiling(m, n, wanted)};
    if (job.tiles.tiles() < 2) return false;
    const BlasThreads single(1, BlasThreads::kProductMultiplyAdds);
    // A tile per block, shared from the start: the executor would first time
    // a tile on this thread, and wake a helper only for the third.
    const simdevice::LaunchShape launch{dim3(static_cast<unsigned>(job.tiles.tiles())), dim3(1), 0};
    simdevice::executeShared(productTile<T>, simdevice::KernelMode::block, reinterpret_cast<const unsigned char*>(&job),
                             launch, 1);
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
    const double work = productWork(m, n, k, 1.0);
    if (tiledProduct(shape, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, work)) return;
    const BlasThreads threads(work, BlasThreads::kProductMultiplyAdds);
    cblas_dgemm(CblasColMajor, shape.ta, shape.tb, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void cublasZgemm(char transa, char transb, int m, int n, int k, cuDoubleComplex alpha, const cuDoubleComplex* a,
                 int lda, const cuDoubleComplex* b, int ldb, cuDoubleComplex beta, cuDoubleComplex* c, int ldc)
{
    GemmShape shape;
    if (!enter("cublasZgemm") || !gemmOk(true, transa, transb, m, n, k, a, lda, b, ldb, c, ldc, &shape)) return;
    const double work = productWork(m, n, k, 4.0);
    if (tiledProduct(shape, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc, work)) return;
    const BlasThreads threads(work, BlasThreads::kProductMultiplyAdds);
    cblas_zgemm(CblasColMajor, shape.ta, shape.tb, m, n, k, &alpha, a, lda, b, ldb, &beta, c, ldc);
}

}  // extern "C"
