// Calls gateways as the interpreter does and reads back what they reported.
#ifndef ZELVAN_TESTS_GATEWAY_FIXTURE_HXX
#define ZELVAN_TESTS_GATEWAY_FIXTURE_HXX

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "orvane_host.hxx"

// Results of one gateway call; owns the inputs and outputs.
struct Call {
    int result = -1;
    std::vector<std::unique_ptr<types::InternalType>> outputs;
    bool hasError = false;
    std::wstring message;
    int number = 0;

    double scalar(std::size_t k) const;
};

// Inputs for a call; the list owns its values.
struct Inputs {
    std::vector<std::unique_ptr<types::InternalType>> values;

    Inputs() = default;
    Inputs(std::initializer_list<types::InternalType*> list);
};

Call callGateway(types::Function::GW_FUNC gateway, const Inputs& inputs, int nOut);

// Every test starts on a fresh default simulated device, without variables,
// functions or errors, and leaves the GPU uninitialised.
class GatewayTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
};

// A user-type value that counts its destructions.
class CountedValue : public types::UserType {
public:
    CountedValue(std::wstring type, int& destroyed) : type(std::move(type)), destroyed(destroyed) {}
    ~CountedValue() override { ++destroyed; }
    std::wstring getTypeStr() override { return type; }
    std::wstring getShortTypeStr() override { return L"u"; }

private:
    std::wstring type;
    int& destroyed;
};

types::Double* matrix(int rows, int cols, double value);

#endif
