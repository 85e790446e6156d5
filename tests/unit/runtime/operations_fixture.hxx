// Host matrices for the operation tests: exact values (quarters), upload to
// and download from GPU matrices, and a device initialised for every test.
#ifndef ZELVAN_TESTS_RUNTIME_OPERATIONS_FIXTURE_HXX
#define ZELVAN_TESTS_RUNTIME_OPERATIONS_FIXTURE_HXX

#include <complex>
#include <memory>
#include <vector>

#include "GpuPointer.hxx"
#include "SimDeviceTest.hxx"

using cplx = std::complex<double>;
using Gpu = std::unique_ptr<GpuPointer>;

// Host-side copy of a GPU matrix. The product of dims must equal z.size(), because upload() passes
// both on unchecked. z keeps a cplx for real matrices too, with zero imaginary parts in the
// results of sample() and download(); the complex flag alone decides how upload() sends the data.
struct Host {
    std::vector<int> dims;
    std::vector<cplx> z;  // column-major
    bool complex = false;

    int rows() const { return dims[0]; }
    int cols() const { return dims.size() > 1 ? dims[1] : 1; }
    int size() const { return static_cast<int>(z.size()); }
    cplx at(int r, int c) const { return z[static_cast<std::size_t>(r + rows() * c)]; }
};

// Elements k/4 - 2 walked by seed: small quarters, so that sums and products
// of a few of them are exact in any order.
inline Host sample(std::vector<int> dims, bool complex, unsigned seed)
{
    Host h;
    h.dims = std::move(dims);
    h.complex = complex;
    int n = 1;
    for (int d : h.dims) n *= d;
    unsigned state = seed * 2654435761u + 12345u;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The top 16 bits modulo 17 give 0 to 16, so elements run from -2 to 2: a remainder of 9
        // becomes 9 / 4 - 2 = 0.25.
        return static_cast<double>((state >> 16) % 17) / 4.0 - 2.0;
    };
    for (int k = 0; k < n; ++k) {
        // Drawn in its own statement because C++ leaves the order of function arguments open; two
        // next() calls in one argument list could swap the parts.
        const double re = next();
        h.z.emplace_back(re, complex ? next() : 0.0);
    }
    return h;
}

inline Host values(std::vector<int> dims, std::vector<cplx> z, bool complex)
{
    Host h;
    h.dims = std::move(dims);
    h.z = std::move(z);
    h.complex = complex;
    return h;
}

inline Gpu upload(const Host& h)
{
    std::vector<double> re, im;
    for (const cplx& v : h.z) {
        re.push_back(v.real());
        im.push_back(v.imag());
    }
    // h is const, so its own dims would only give a pointer to const int; the copy gives a mutable
    // one.
    std::vector<int> dims = h.dims;
    const int nd = static_cast<int>(dims.size());
    return Gpu(h.complex ? createGpuPointer(re.data(), im.data(), nd, dims.data())
                         : createGpuPointer(re.data(), nd, dims.data()));
}

inline Host download(GpuPointer* p)
{
    Host h;
    h.dims.assign(p->getDimsArray(), p->getDimsArray() + p->getDims());
    h.complex = p->isGpuComplex();
    const auto n = static_cast<std::size_t>(p->getSize());
    // Both vectors start as zeros, so a real matrix, which fills re only, comes back with zero
    // imaginary parts.
    std::vector<double> re(n), im(n);
    if (h.complex) {
        p->getData(re.data(), im.data());
    } else {
        p->getData(re.data());
    }
    for (std::size_t k = 0; k < n; ++k) h.z.emplace_back(re[k], im[k]);
    return h;
}

inline std::size_t liveBlocks()
{
    return simdevice::test::liveAllocations().size();
}

class OperationsTest : public SimDeviceTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, then gpuInit. If the assertion fails, googletest skips the
        // test body.
        SimDeviceTest::SetUp();
        ASSERT_EQ(gpuInit(0, 0), 0);
    }
};

#endif
