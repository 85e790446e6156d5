// Values for the arithmetic gateway tests: host matrices of any shape, GPU
// matrices made from them, and the elements of a GPU result.
#ifndef ZELVAN_TESTS_GATEWAY_ARITH_FIXTURE_HXX
#define ZELVAN_TESTS_GATEWAY_ARITH_FIXTURE_HXX

#include <complex>
#include <functional>
#include <vector>

#include "GpuPointer.hxx"
#include "gateway_fixture.hxx"
#include "gpu_runtime.hxx"
#include "simdevice/test_api.h"

using cplx = std::complex<double>;

// A host double of the given dimensions; complex when im is given.
inline types::Double* host(std::vector<int> dims, const std::vector<double>& re, const std::vector<double>& im = {})
{
    auto* d = new types::Double(static_cast<int>(dims.size()), dims.data(), !im.empty());
    for (std::size_t k = 0; k < re.size(); ++k) {
        d->set(static_cast<int>(k), re[k]);
        if (!im.empty()) d->setImg(static_cast<int>(k), im[k]);
    }
    return d;
}

// A GPU matrix holding the same elements as the host value.
inline GpuPointer* device(types::Double* h)
{
    GpuPointer* g = h->isComplex() ? createGpuPointer(h->get(), h->getImg(), h->getDims(), h->getDimsArray())
                                   : createGpuPointer(h->get(), h->getDims(), h->getDimsArray());
    delete h;
    return g;
}

// Elements of a GPU value in column-major order.
inline std::vector<cplx> elements(types::InternalType* value)
{
    auto* g = dynamic_cast<GpuPointer*>(value);
    if (g == nullptr) {
        ADD_FAILURE() << "not a GPU matrix";
        return {};
    }
    const auto n = static_cast<std::size_t>(g->getSize());
    std::vector<double> re(n), im(n);
    if (g->isGpuComplex()) {
        g->getData(re.data(), im.data());
    } else {
        g->getData(re.data());
    }
    std::vector<cplx> z;
    for (std::size_t k = 0; k < n; ++k) z.emplace_back(re[k], im[k]);
    return z;
}

inline std::size_t liveBlocks()
{
    return simdevice::test::liveAllocations().size();
}

// A call a gateway must refuse: its inputs (made after the initialisation,
// when the row asks for one), the requested outputs and the exact message.
struct Refusal {
    const char* label;
    types::Function::GW_FUNC gateway;
    bool initialise;
    std::function<Inputs()> inputs;
    int nOut;
    const wchar_t* message;
};

// The refusal: the message with number 999, no output, and no result or
// temporary copy of a host argument left on the device.
inline void expectRefusal(const Refusal& r)
{
    if (r.initialise) {
        ASSERT_EQ(gpuInit(0, 0), 0);
    }
    const Inputs inputs = r.inputs();
    const std::size_t before = liveBlocks();
    const Call call = callGateway(r.gateway, inputs, r.nOut);
    EXPECT_EQ(call.result, types::Function::Error);
    ASSERT_TRUE(call.hasError);
    EXPECT_EQ(call.message, r.message);
    EXPECT_EQ(call.number, 999);
    EXPECT_TRUE(call.outputs.empty());
    EXPECT_EQ(liveBlocks(), before);
}

// Starts every test with the GPU initialised.
class ArithGatewayTest : public GatewayTest {
protected:
    void SetUp() override
    {
        GatewayTest::SetUp();
        ASSERT_EQ(gpuInit(0, 0), 0);
    }
};

#endif
