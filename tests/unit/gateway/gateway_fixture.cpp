/*
 * Runs gateways directly, without the interpreter, and keeps tests apart. callGateway lends the
 * inputs as plain pointers, takes ownership of the outputs and moves any pending error into the
 * Call. SetUp and TearDown reset the simulated device and the host's shared state around each
 * test.
 */
#include "gateway_fixture.hxx"

#include "gpu_runtime.hxx"
#include "simdevice/test_api.h"

Inputs::Inputs(std::initializer_list<types::InternalType*> list)
{
    for (types::InternalType* value : list) {
        values.emplace_back(value);
    }
}

double Call::scalar(std::size_t k) const
{
    auto* value = dynamic_cast<types::Double*>(outputs.at(k).get());
    if (value == nullptr || !value->isScalar()) {
        ADD_FAILURE() << "output " << k << " is not a scalar double";
        // Reached after the failure is recorded, since a value must still be returned.
        return -12345;
    }
    return value->get(0);
}

Call callGateway(types::Function::GW_FUNC gateway, const Inputs& inputs, int nOut)
{
    types::typed_list in;
    for (const auto& value : inputs.values) {
        in.push_back(value.get());
    }
    types::typed_list out;
    // An error left by an earlier call would otherwise be reported as this one's.
    orvane::clearPendingError();
    Call call;
    call.result = gateway(in, nOut, out);
    for (types::InternalType* value : out) {
        call.outputs.emplace_back(value);
    }
    if (auto error = orvane::takePendingError()) {
        call.hasError = true;
        call.message = error->message;
        call.number = error->number;
    }
    return call;
}

types::Double* matrix(int rows, int cols, double value)
{
    auto* m = new types::Double(rows, cols);
    for (int k = 0; k < rows * cols; ++k) {
        m->set(k, value);
    }
    return m;
}

void GatewayTest::SetUp()
{
    simdevice::test::reset();
    symbol::Context::getInstance()->clearVariables();
    symbol::Context::getInstance()->clearFunctions();
    orvane::clearPendingError();
    orvane::clearLastError();
}

void GatewayTest::TearDown()
{
    // Variables go first, so GPU values are deleted while their context exists; faults are cleared
    // so that none strikes during gpuExit.
    symbol::Context::getInstance()->clearVariables();
    simdevice::test::clearFaults();
    gpuExit();
}
