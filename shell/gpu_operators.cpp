#include "gpu_operators.hxx"

#include <vector>

#include "eval/operators.hxx"

namespace zelvan {

namespace {

bool isGpuMatrix(types::InternalType* v)
{
    return v != nullptr && v->isUserType() && v->getTypeStr() == L"DeviceDataType";
}

// The toolbox function behind an operator, or null when there is none.
const char* gatewayFor(ast::Op op, bool unary)
{
    if (unary) return op == ast::Op::CTranspose ? "gpuTranspose" : nullptr;
    switch (op) {
    case ast::Op::Add: return "gpuAdd";
    case ast::Op::Sub: return "gpuSubtract";
    case ast::Op::Mul: return "gpuMult";
    case ast::Op::EMul: return "gpuDotMult";
    default: return nullptr;
    }
}

}  // namespace

GpuOperators::GpuOperators(Interpreter& interp)
{
    setUserOperatorHook([&interp](ast::Op op, types::InternalType* a, types::InternalType* b) -> Value {
        const char* name = gatewayFor(op, b == nullptr);
        // Anything else (another operator, another user type) is the shell's
        // "not defined" error.
        if (name == nullptr || !(isGpuMatrix(a) || isGpuMatrix(b))) return Value();
        types::Function* f = interp.findFunction(name);
        if (f == nullptr) return Value();
        std::vector<Value> args;
        args.push_back(Value::borrowed(a));
        if (b != nullptr) args.push_back(Value::borrowed(b));
        std::vector<Value> results = interp.callFunction(f, args, 1);
        if (results.empty()) throw ShellError(std::string(name) + ": no result");
        return std::move(results.front());
    });
}

GpuOperators::~GpuOperators()
{
    setUserOperatorHook(nullptr);
}

}  // namespace zelvan
