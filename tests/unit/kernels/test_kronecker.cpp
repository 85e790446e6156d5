// Kronecker product: the three kernels and the choice between them.
#include "kernel_fixture.h"

#include <memory>

#include "launch.h"

// The library's kernels, launched directly to compare them on one operand pair.
void kroneckerAB_kernel(const void*, bool, const void*, bool, void*, int);
void kroneckerA_kernel(const void*, int, int, bool, const void*, int, int, bool, void*, int);
void kroneckerB_kernel(const void*, int, int, bool, const void*, int, int, bool, void*, int);

namespace {

// A matrix of either kind, column-major, with its host reference data.
struct Operand {
    int rows, cols;
    bool complex;
    std::vector<double> re, im;

    double2 at(int r, int c) const { return cx(re[r + rows * c], complex ? im[r + rows * c] : 0.0); }
};

Operand makeOperand(int rows, int cols, bool complex, double seed)
{
    Operand m{rows, cols, complex, {}, {}};
    for (int k = 0; k < rows * cols; ++k) {
        m.re.push_back(seed / (k + 3) - 0.1 * k);
        m.im.push_back(std::sqrt(seed + k) / 7);
    }
    return m;
}

// Holds an operand on the device in its own element kind.
struct DeviceOperand {
    explicit DeviceOperand(const Operand& m)
    {
        if (m.complex) {
            std::vector<double2> z;
            for (std::size_t k = 0; k < m.re.size(); ++k)
                z.push_back(cx(m.re[k], m.im[k]));
            complexData = std::make_unique<DeviceArray<double2>>(z);
        } else {
            realData = std::make_unique<DeviceArray<double>>(m.re);
        }
    }
    void* get() const
    {
        return complexData ? static_cast<void*>(complexData->get()) : static_cast<void*>(realData->get());
    }
    std::unique_ptr<DeviceArray<double>> realData;
    std::unique_ptr<DeviceArray<double2>> complexData;
};

// The product of the operands' own kinds, written out per kind.
double2 product(const Operand& a, int ra, int ca, const Operand& b, int rb, int cb)
{
    const double2 x = a.at(ra, ca), y = b.at(rb, cb);
    if (a.complex && b.complex)
        return cx(x.x * y.x - x.y * y.y, x.x * y.y + x.y * y.x);
    if (a.complex)
        return cx(x.x * y.x, x.y * y.x);
    if (b.complex)
        return cx(x.x * y.x, x.x * y.y);
    return cx(x.x * y.x, 0.0);
}

// The expected output as complex values (a real output has zero imaginary parts).
std::vector<double2> reference(const Operand& a, const Operand& b)
{
    const int rowsOut = a.rows * b.rows;
    std::vector<double2> out(static_cast<std::size_t>(rowsOut) * a.cols * b.cols);
    for (int ca = 0; ca < a.cols; ++ca)
        for (int ra = 0; ra < a.rows; ++ra)
            for (int cb = 0; cb < b.cols; ++cb)
                for (int rb = 0; rb < b.rows; ++rb)
                    out[(ca * b.cols + cb) * rowsOut + ra * b.rows + rb] = product(a, ra, ca, b, rb, cb);
    return out;
}

// Reads a result of n elements back as complex values.
std::vector<double2> readResult(const DeviceArray<double2>& out, std::size_t n, bool complex)
{
    std::vector<double2> raw = out.read();
    if (complex)
        return std::vector<double2>(raw.begin(), raw.begin() + n);
    std::vector<double> real(n);
    std::memcpy(real.data(), raw.data(), n * sizeof(double));
    std::vector<double2> widened;
    for (double v : real)
        widened.push_back(cx(v, 0.0));
    return widened;
}

using KroneckerTest = KernelTest;

TEST_F(KroneckerTest, ThreeKernelsAgreeBitForBitForEveryKind)
{
    using kernel_launch::cappedLinearLaunch;
    using kernel_launch::launchKernel;
    for (int kinds = 0; kinds < 4; ++kinds) {
        const bool aComplex = kinds & 1, bComplex = kinds & 2;
        SCOPED_TRACE(testing::Message() << "A complex " << aComplex << ", B complex " << bComplex);
        const Operand a = makeOperand(2, 3, aComplex, 1.7);
        const Operand b = makeOperand(3, 4, bComplex, 2.3);  // not square
        const DeviceOperand da(a), dbv(b);
        const int rowsOut = a.rows * b.rows;
        const std::size_t n = static_cast<std::size_t>(rowsOut) * a.cols * b.cols;
        const bool complexOut = aComplex || bComplex;
        const std::vector<double2> expected = reference(a, b);

        DeviceArray<double2> outAB(n, cx(9, 9)), outA(n, cx(9, 9)), outB(n, cx(9, 9));
        ASSERT_EQ(launchKernel(kroneckerAB_kernel, dim3(a.cols, a.rows), dim3(b.cols, b.rows), 0, da.get(), aComplex,
                               dbv.get(), bComplex, outAB.get(), rowsOut),
                  cudaSuccess);
        const auto overA = cappedLinearLaunch(a.rows * a.cols, 1024);
        ASSERT_EQ(launchKernel(kroneckerA_kernel, overA.grid, overA.block, 0, da.get(), a.rows, a.cols, aComplex,
                               dbv.get(), b.rows, b.cols, bComplex, outA.get(), rowsOut),
                  cudaSuccess);
        const auto overB = cappedLinearLaunch(b.rows * b.cols, 1024);
        ASSERT_EQ(launchKernel(kroneckerB_kernel, overB.grid, overB.block, 0, da.get(), a.rows, a.cols, aComplex,
                               dbv.get(), b.rows, b.cols, bComplex, outB.get(), rowsOut),
                  cudaSuccess);
        ASSERT_EQ(cudaThreadSynchronize(), cudaSuccess);

        const auto ab = readResult(outAB, n, complexOut);
        EXPECT_TRUE(sameBits(ab, expected));
        EXPECT_TRUE(sameBits(readResult(outA, n, complexOut), ab));
        EXPECT_TRUE(sameBits(readResult(outB, n, complexOut), ab));
    }
}

struct ChoiceCase {
    int rowsA, colsA, rowsB, colsB;
    bool aComplex, bComplex;
    const char* kernel;
    dim3 grid, block;
};

TEST_F(KroneckerTest, KernelFollowsTheOperandSizes)
{
    const ChoiceCase cases[] = {
        {2, 1, 1, 3, false, false, "kroneckerAB_kernel", dim3(1, 2), dim3(3, 1)},
        {2, 3, 4, 5, true, false, "kroneckerAB_kernel", dim3(3, 2), dim3(5, 4)},
        {70000, 1, 2, 3, false, true, "kroneckerA_kernel", dim3(69), dim3(1024)},
        {2, 2, 40, 40, true, true, "kroneckerB_kernel", dim3(2), dim3(1024)},
        {1, 3, 1, 1100, false, false, "kroneckerB_kernel", dim3(2), dim3(1024)},
        {300, 300, 1, 1, false, false, "kroneckerA_kernel", dim3(88), dim3(1024)},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.kernel);
        simdevice::test::clearLaunchLog();
        const Operand a = makeOperand(c.rowsA, c.colsA, c.aComplex, 0.9);
        const Operand b = makeOperand(c.rowsB, c.colsB, c.bComplex, 1.3);
        const DeviceOperand da(a), dbv(b);
        const std::size_t n = static_cast<std::size_t>(c.rowsA) * c.colsA * c.rowsB * c.colsB;
        const bool complexOut = c.aComplex || c.bComplex;
        DeviceArray<double2> out(n, cx(9, 9));
        ASSERT_EQ(cudaKronecker(da.get(), c.rowsA, c.colsA, c.aComplex, dbv.get(), c.rowsB, c.colsB, c.bComplex,
                                out.get()),
                  cudaSuccess);
        const auto launches = simdevice::test::launchLog();
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].kernel, c.kernel);
        EXPECT_EQ(launches[0].grid.x, c.grid.x);
        EXPECT_EQ(launches[0].grid.y, c.grid.y);
        EXPECT_EQ(launches[0].block.x, c.block.x);
        EXPECT_EQ(launches[0].block.y, c.block.y);
        EXPECT_TRUE(sameBits(readResult(out, n, complexOut), reference(a, b)));
    }
}

}  // namespace
