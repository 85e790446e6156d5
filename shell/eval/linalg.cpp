// Matrix product (CBLAS) and linear solves (LAPACK in OpenBLAS).
#include <cblas.h>

#include <complex>
#include <vector>

#include "eval/numeric.hxx"
#include "eval/operators.hxx"
#include "eval/shell_error.hxx"

extern "C" {
// LAPACK routines follow the Fortran convention: every argument goes by pointer, matrices are
// column-major, and the outcome comes back through info. The z variants are declared with double*
// as well, so the interleaved buffers built below can be passed without casts.
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb, int* info);
void zgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb, int* info);
void dgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
            const int* ldb, double* work, const int* lwork, int* info);
void zgels_(const char* trans, const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b,
            const int* ldb, double* work, const int* lwork, int* info);
}

namespace zelvan {

namespace {

// Builds the re, im, re, im layout that the complex CBLAS and LAPACK routines read, since the host
// keeps the two parts in separate arrays. A real operand gets zero imaginary parts, so real and
// complex operands can be mixed: [1+2i, 3+0i] becomes 1, 2, 3, 0.
std::vector<double> interleaved(types::Double* d) {
    const int n = d->getSize();
    std::vector<double> z(2 * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        z[2 * i] = d->get()[i];
        z[2 * i + 1] = d->isComplex() ? d->getImg()[i] : 0.0;
    }
    return z;
}

// Reverse of interleaved. The buffer may have more rows than the result, so ld gives its column
// stride: with rows = 2 and ld = 3, column 1 starts at complex element 3, double index 6, and the
// third row of each column is skipped.
types::Double* fromInterleaved(const double* z, int rows, int cols, int ld) {
    auto* r = new types::Double(rows, cols, true);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) {
            r->get()[j * rows + i] = z[2 * (j * ld + i)];
            r->getImg()[j * rows + i] = z[2 * (j * ld + i) + 1];
        }
    // A complex calculation may end with a purely real result, which is then handed back as a real
    // matrix.
    num::simplifyComplex(r);
    return r;
}

void require2d(types::Double* d, const char* op) {
    if (d->getDims() != 2)
        throw ShellError(fillText(gettext("Operator %s is not defined for N-d values (%s)"),
                                  {op, num::dimsText(num::dimsOf(d))}));
}

}  // namespace

// Returns a new matrix that the caller owns. Two real operands go straight to dgemm; if either one
// is complex, both are interleaved for zgemm.
types::Double* matrixProduct(types::Double* a, types::Double* b) {
    require2d(a, "*");
    require2d(b, "*");
    const int m = a->getRows(), k = a->getCols(), n = b->getCols();
    if (k != b->getRows())
        throw ShellError(fillText(gettext("Inconsistent dimensions for operator %s: %s and %s"),
                                  {"*", num::dimsText(num::dimsOf(a)), num::dimsText(num::dimsOf(b))}));
    if (!a->isComplex() && !b->isComplex()) {
        auto* r = new types::Double(m, n);
        // CBLAS is skipped when a dimension is zero, because there is nothing to multiply.
        if (m > 0 && n > 0 && k > 0)
            cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, n, k, 1.0, a->get(), m > 0 ? m : 1, b->get(),
                        k > 0 ? k : 1, 0.0, r->get(), m > 0 ? m : 1);
        return r;
    }
    // The zero fill is also the answer when k is 0: a complex 2x0 by 0x3 product gives a 2x3
    // matrix of zeros.
    std::vector<double> za = interleaved(a), zb = interleaved(b), zr(2 * static_cast<size_t>(m) * n, 0.0);
    const double one[2] = {1, 0}, zero[2] = {0, 0};
    if (m > 0 && n > 0 && k > 0)
        cblas_zgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, m, n, k, one, za.data(), m, zb.data(), k, zero,
                    zr.data(), m);
    return fromInterleaved(zr.data(), m, n, m);
}

// Solves a * x = b for x and returns a new n x nrhs matrix. A square system is solved by LU
// factorisation, any other shape by least squares. LAPACK overwrites both of its inputs, so each
// path works on copies and leaves a and b unchanged.
types::Double* leftDivide(types::Double* a, types::Double* b) {
    require2d(a, "\\");
    require2d(b, "\\");
    const int m = a->getRows(), n = a->getCols(), nrhs = b->getCols();
    if (b->getRows() != m)
        throw ShellError(fillText(gettext("Inconsistent dimensions for operator %s: %s and %s"),
                                  {"\\", num::dimsText(num::dimsOf(a)), num::dimsText(num::dimsOf(b))}));
    if (m == 0 || n == 0 || nrhs == 0) return new types::Double(n, nrhs);
    const bool complex = a->isComplex() || b->isComplex();
    int info = 0;
    if (m == n) {
        std::vector<int> ipiv(static_cast<size_t>(n));
        if (!complex) {
            std::vector<double> lu(a->get(), a->get() + a->getSize());
            // The clone goes in as the right-hand side and comes out as the solution; its shape
            // already fits because m equals n here.
            auto* x = b->clone();
            dgesv_(&n, &nrhs, lu.data(), &n, ipiv.data(), x->get(), &n, &info);
            // A positive info means an exactly zero pivot, so no solution was computed. The clone
            // is a raw pointer and has to be freed before the throw.
            if (info > 0) {
                delete x;
                throw ShellError(fillText(gettext("Operator %s: the matrix is singular"), {"\\"}));
            }
            return x;
        }
        std::vector<double> za = interleaved(a), zb = interleaved(b);
        zgesv_(&n, &nrhs, za.data(), &n, ipiv.data(), zb.data(), &n, &info);
        if (info > 0) throw ShellError(fillText(gettext("Operator %s: the matrix is singular"), {"\\"}));
        return fromInterleaved(zb.data(), n, nrhs, n);
    }
    // Least squares (full rank assumed): B is padded to max(m, n) rows.
    const int ldb = m > n ? m : n;
    const char trans = 'N';
    // A length of -1 makes the first call to dgels or zgels a size query: it only writes the best
    // workspace size into the first work element. The second call does the solving.
    int lwork = -1;
    if (!complex) {
        std::vector<double> qa(a->get(), a->get() + a->getSize());
        // The solver reads m rows of right-hand side and writes n rows of solution into the same
        // array, so each column needs room for the larger count. For a 2x3 system, two rows go in
        // and three come out.
        std::vector<double> x(static_cast<size_t>(ldb) * nrhs, 0.0);
        for (int j = 0; j < nrhs; ++j)
            for (int i = 0; i < m; ++i) x[static_cast<size_t>(j) * ldb + i] = b->get()[j * m + i];
        double query = 0;
        dgels_(&trans, &m, &n, &nrhs, qa.data(), &m, x.data(), &ldb, &query, &lwork, &info);
        lwork = static_cast<int>(query);
        std::vector<double> work(static_cast<size_t>(lwork > 1 ? lwork : 1));
        dgels_(&trans, &m, &n, &nrhs, qa.data(), &m, x.data(), &ldb, work.data(), &lwork, &info);
        if (info > 0) throw ShellError(fillText(gettext("Operator %s: the matrix is rank deficient"), {"\\"}));
        auto* r = new types::Double(n, nrhs);
        // Only the first n rows of each column hold the solution. For m > n the rows below carry
        // residual data and are left behind.
        for (int j = 0; j < nrhs; ++j)
            for (int i = 0; i < n; ++i) r->get()[j * n + i] = x[static_cast<size_t>(j) * ldb + i];
        return r;
    }
    std::vector<double> za = interleaved(a);
    std::vector<double> zb(2 * static_cast<size_t>(ldb) * nrhs, 0.0);
    std::vector<double> bb = interleaved(b);
    for (int j = 0; j < nrhs; ++j)
        for (int i = 0; i < m; ++i) {
            zb[2 * (static_cast<size_t>(j) * ldb + i)] = bb[2 * (j * m + i)];
            zb[2 * (static_cast<size_t>(j) * ldb + i) + 1] = bb[2 * (j * m + i) + 1];
        }
    double query[2] = {0, 0};
    zgels_(&trans, &m, &n, &nrhs, za.data(), &m, zb.data(), &ldb, query, &lwork, &info);
    // The size query of the complex routine returns its answer in the real part. It counts complex
    // elements, hence the doubled buffer on the next line.
    lwork = static_cast<int>(query[0]);
    std::vector<double> work(2 * static_cast<size_t>(lwork > 1 ? lwork : 1));
    zgels_(&trans, &m, &n, &nrhs, za.data(), &m, zb.data(), &ldb, work.data(), &lwork, &info);
    if (info > 0) throw ShellError(fillText(gettext("Operator %s: the matrix is rank deficient"), {"\\"}));
    return fromInterleaved(zb.data(), n, nrhs, ldb);
}

}  // namespace zelvan
