// Kronecker product: the three kernels and the choice between them.
#include "kernel_fixture.h"

#include <cstdint>
#include <limits>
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

// ---- the kernels' own loops against the plain loop --------------------------

// Operand values that make every product interesting: NaN, infinities, signed
// zeros and subnormals among ordinary numbers, in both parts of a complex one.
Operand specialOperand(int rows, int cols, bool complex, int shift)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {std::nan(""), 2.5,  -0.0,  inf, -1.0 / 3, 0.0,  -inf,
                             7.0,          -4.25, 5e-320, 1e300,    -2.0, 0.75};
    const int count = sizeof(values) / sizeof(values[0]);
    Operand m{rows, cols, complex, {}, {}};
    for (int k = 0; k < rows * cols; ++k) {
        m.re.push_back(values[(k + shift) % count]);
        m.im.push_back(values[(3 * k + shift + 5) % count]);
    }
    return m;
}

// The output buffer as doubles: the result's elements and a tail, all set to
// a pattern no product gives, so that a missed or stray write shows.
constexpr std::size_t kTail = 8;

double sentinel()
{
    const std::uint64_t bits = 0x7ff4dead0000beefULL;  // a signalling NaN
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The expected buffer: the plain loop's result in the output's own kind,
// then the untouched tail.
std::vector<double> expectedBuffer(const Operand& a, const Operand& b)
{
    const bool complexOut = a.complex || b.complex;
    std::vector<double> buffer;
    for (const double2& v : reference(a, b)) {
        buffer.push_back(v.x);
        if (complexOut)
            buffer.push_back(v.y);
    }
    buffer.insert(buffer.end(), kTail, sentinel());
    return buffer;
}

enum class Kernel { ab, overA, overB };

const char* kernelName(Kernel k)
{
    return k == Kernel::ab ? "kroneckerAB_kernel" : k == Kernel::overA ? "kroneckerA_kernel" : "kroneckerB_kernel";
}

// Launches one kernel directly; the loop kernels with blocks of `block`
// threads, so that blocks end anywhere in the output.
cudaError_t launchOne(Kernel kernel, int block, const Operand& a, const DeviceOperand& da, const Operand& b,
                      const DeviceOperand& db, double* out)
{
    using kernel_launch::launchKernel;
    const int rowsOut = a.rows * b.rows;
    if (kernel == Kernel::ab)
        return launchKernel(kroneckerAB_kernel, dim3(a.cols, a.rows), dim3(b.cols, b.rows), 0, da.get(), a.complex,
                            db.get(), b.complex, out, rowsOut);
    const int threads = kernel == Kernel::overA ? a.rows * a.cols : b.rows * b.cols;
    const auto g = kernel_launch::cappedLinearLaunch(threads, block);
    return launchKernel(kernel == Kernel::overA ? kroneckerA_kernel : kroneckerB_kernel, g.grid, g.block, 0,
                        da.get(), a.rows, a.cols, a.complex, db.get(), b.rows, b.cols, b.complex, out, rowsOut);
}

// Bit for bit, except that a NaN stands for any NaN: where two NaNs meet in
// one operation the hardware passes on the one that is its first operand,
// and for a sum or a product the compiler may put either first. The
// sentinel, a signalling NaN, is no product's result (an operation quietens
// the NaNs it passes on), so an unwritten element still shows.
bool sameValue(double got, double expected)
{
    const double unwritten = sentinel();
    if (std::memcmp(&got, &unwritten, sizeof(double)) == 0)
        return false;
    if (std::isnan(expected))
        return std::isnan(got);
    return std::memcmp(&got, &expected, sizeof(double)) == 0;
}

// Runs the kernel into a sentinel-filled buffer and compares every element
// and the tail with the plain loop.
void expectPlainLoop(Kernel kernel, int block, const Operand& a, const Operand& b)
{
    SCOPED_TRACE(testing::Message() << kernelName(kernel) << ", block " << block << ", A " << a.rows << "x" << a.cols
                                    << (a.complex ? " complex" : " real") << ", B " << b.rows << "x" << b.cols
                                    << (b.complex ? " complex" : " real"));
    const DeviceOperand da(a), db(b);
    const std::vector<double> expected = expectedBuffer(a, b);
    DeviceArray<double> out(expected.size(), sentinel());
    ASSERT_EQ(launchOne(kernel, block, a, da, b, db, out.get()), cudaSuccess);
    ASSERT_EQ(cudaThreadSynchronize(), cudaSuccess);
    const std::vector<double> got = out.read();
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        // The tail must keep its own NaN, bit for bit.
        const bool same = k + kTail < got.size() ? sameValue(got[k], expected[k])
                                                 : std::memcmp(&got[k], &expected[k], sizeof(double)) == 0;
        if (!same) {
            ADD_FAILURE() << "first difference at double " << k << " of " << got.size() << ": " << got[k]
                          << " instead of " << expected[k];
            return;
        }
    }
}

struct Shape {
    int rowsA, colsA, rowsB, colsB;
};

TEST_F(KroneckerTest, EveryKernelWritesExactlyThePlainLoopsProducts)
{
    // Rows and columns of one, operands of one element, and loop kernels
    // whose blocks of 1, 3 and 7 threads end inside a column of the operand
    // they run over, so that a block writes part of an output column and
    // part of B's run of rows under one element of A.
    const Shape shapes[] = {
        {1, 1, 1, 1}, {1, 7, 5, 1}, {6, 1, 1, 4}, {1, 1, 1, 9}, {9, 1, 1, 1}, {1, 6, 1, 5},
        {2, 3, 4, 5}, {5, 2, 3, 4}, {3, 4, 7, 2}, {4, 3, 1, 6}, {7, 5, 2, 1}, {3, 1, 5, 3},
    };
    const int blocks[] = {1, 3, 7, 1024};
    for (const Shape& s : shapes) {
        for (int kinds = 0; kinds < 4; ++kinds) {
            const Operand a = specialOperand(s.rowsA, s.colsA, kinds & 1, 0);
            const Operand b = specialOperand(s.rowsB, s.colsB, kinds & 2, 4);
            expectPlainLoop(Kernel::ab, 0, a, b);
            for (int block : blocks) {
                expectPlainLoop(Kernel::overA, block, a, b);
                expectPlainLoop(Kernel::overB, block, a, b);
            }
        }
    }
}

TEST_F(KroneckerTest, GridsLargeEnoughToShareMatchThePlainLoopOnSeveralWorkers)
{
    simdevice::test::DeviceSet set;
    set.workerThreads = 4;
    simdevice::test::configure(set);
    // 40 000 blocks of 6 threads, 88 blocks of 1024 over A, 88 over B.
    const Shape shapes[] = {{200, 200, 3, 2}, {300, 300, 2, 3}, {3, 2, 300, 300}};
    const Kernel kernels[] = {Kernel::ab, Kernel::overA, Kernel::overB};
    for (int i = 0; i < 3; ++i) {
        for (int kinds : {0, 3}) {
            const Shape& s = shapes[i];
            const Operand a = specialOperand(s.rowsA, s.colsA, kinds & 1, 2);
            const Operand b = specialOperand(s.rowsB, s.colsB, kinds & 2, 9);
            expectPlainLoop(kernels[i], 1024, a, b);
        }
    }
}

}  // namespace
