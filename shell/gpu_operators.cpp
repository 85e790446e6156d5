/*
 * Turns the shell's operators on GPU matrices into calls of toolbox functions. The constructor
 * installs one hook, which gets the operator and its operands, the second one null for a unary
 * operator. The hook tries the unary cases, then the one-to-one table of gatewayFor, then division
 * by a host scalar, and otherwise throws. An empty Value means that no operand is a GPU matrix.
 * The hook holds the interpreter by reference, so the interpreter must stay alive until the
 * destructor clears the hook.
 */
#include "gpu_operators.hxx"

#include <string>
#include <vector>

#include "eval/numeric.hxx"
#include "eval/operators.hxx"
#include "gpu_values.hxx"

namespace zelvan {

namespace {

// The toolbox function behind a binary operator, or null when there is none.
const char* gatewayFor(ast::Op op)
{
    switch (op) {
    case ast::Op::Add: return "gpuAdd";
    case ast::Op::Sub: return "gpuSubtract";
    case ast::Op::Mul: return "gpuMult";
    case ast::Op::EMul: return "gpuDotMult";
    default: return nullptr;
    }
}

bool isRealHostScalar(types::InternalType* v)
{
    if (!v->isDouble()) return false;
    auto* d = static_cast<types::Double*>(v);
    return d->getSize() == 1 && !d->isComplex();
}

[[noreturn]] void notAvailable(ast::Op op, types::InternalType* a, types::InternalType* b)
{
    if (b == nullptr)
        throw ShellError(fillText(gettext("Operator %s is not defined for %s operands; copy GPU matrices to the host "
                                          "with %s first"),
                                  {ast::opText(op), num::typeName(a), "gpuGetData"}));
    throw ShellError(fillText(gettext("Operator %s is not defined for %s and %s operands; copy GPU matrices to the "
                                      "host with %s first"),
                              {ast::opText(op), num::typeName(a), num::typeName(b), "gpuGetData"}));
}

Value unary(Interpreter& interp, ast::Op op, types::InternalType* a)
{
    switch (op) {
    case ast::Op::CTranspose: return callToolbox(interp, "gpuTranspose", {a});
    case ast::Op::Transpose: {
        // gpuTranspose conjugates; a complex value takes the host round trip.
        if (!a->isComplex()) return callToolbox(interp, "gpuTranspose", {a});
        Value host = callToolbox(interp, "gpuGetData", {a});
        Value t = unaryOp(ast::Op::Transpose, host);
        // t owns the transposed host matrix and must live until the call returns, because
        // callToolbox only borrows the pointer.
        return callToolbox(interp, "gpuSetData", {t.get()});
    }
    case ast::Op::Neg: {
        types::Double minusOne(-1.0);
        return callToolbox(interp, "gpuMult", {&minusOne, a});
    }
    case ast::Op::Plus: return callToolbox(interp, "gpuClone", {a});
    default: notAvailable(op, a, nullptr);
    }
}

}  // namespace

GpuOperators::GpuOperators(Interpreter& interp)
{
    setUserOperatorHook([&interp](ast::Op op, types::InternalType* a, types::InternalType* b) -> Value {
        // Anything but a GPU matrix (another user type) is the shell's
        // "not defined" error.
        if (!(isGpuMatrix(a) || isGpuMatrix(b))) return Value();
        // isGpuMatrix is false for null, so past the test above a missing b means that a is the
        // GPU matrix.
        if (b == nullptr) return unary(interp, op, a);
        if (const char* name = gatewayFor(op)) return callToolbox(interp, name, {a, b});
        // g / 4 becomes g * 0.25, and a zero divisor an infinite factor. s / g and g / h fall
        // through to the error.
        if (op == ast::Op::Div && isGpuMatrix(a) && isRealHostScalar(b)) {
            // g / s as g * (1 / s): the product is what the device computes.
            types::Double inverse(1.0 / static_cast<types::Double*>(b)->get(0));
            return callToolbox(interp, "gpuMult", {a, &inverse});
        }
        notAvailable(op, a, b);
    });
    installGpuBuiltins(interp);
}

GpuOperators::~GpuOperators()
{
    setUserOperatorHook(nullptr);
}

}  // namespace zelvan
