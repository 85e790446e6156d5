/*
 * Lets host builtins such as sum or norm work on GPU matrices by handing them to toolbox
 * functions. installGpuBuiltins registers one handler per builtin; a handler first rejects foreign
 * user types, then checks the argument count and shape, and refuses with a message what the
 * toolbox cannot compute the way the builtin would. What is left goes through callToolbox, which
 * finds the function by name in the interpreter, and the single result is pushed to the output
 * list. No state is kept here between calls.
 */
#include "gpu_values.hxx"

#include <string>
#include <utility>

#include "eval/numeric.hxx"
#include "orvane_host.hxx"

namespace zelvan {

// Tells by the type's name, so no toolbox type has to be known here. Null is allowed and gives
// false, which the operator hook needs for unary operators.
bool isGpuMatrix(types::InternalType* v)
{
    return v != nullptr && v->isUserType() && v->getTypeStr() == L"DeviceDataType";
}

std::vector<Value> callToolbox(Interpreter& interp, const char* name, std::initializer_list<types::InternalType*> args,
                               int nout)
{
    types::Function* f = interp.findFunction(name);
    if (f == nullptr) throw ShellError(fillText(gettext("%s is not available: the toolbox module is not loaded"),
                                                {name}));
    std::vector<Value> values;
    // The arguments are borrowed, not taken over: callers pass addresses of stack objects, which
    // must live until callFunction returns.
    for (types::InternalType* a : args) values.push_back(Value::borrowed(a));
    return interp.callFunction(f, values, nout);
}

Value callToolbox(Interpreter& interp, const char* name, std::initializer_list<types::InternalType*> args)
{
    std::vector<Value> results = callToolbox(interp, name, args, 1);
    // An empty list and an empty first value both count as a missing result, so callers can use
    // what they get without a test.
    if (results.empty() || results.front().empty()) throw ShellError(fillText(gettext("%s: no result"), {name}));
    return std::move(results.front());
}

namespace {

using types::InternalType;
using types::typed_list;

struct Shape {
    int rows;
    int cols;
    int dims;
    // 1 by 1 and 1 by 0 count as vectors, 0 by 0 does not; gpuSumBuiltin tests for that one
    // itself.
    bool isVector() const { return dims == 2 && (rows == 1 || cols == 1); }
};

Shape shapeOf(InternalType* v)
{
    // The cast is unchecked: v must already be known to be a matrix.
    auto* g = static_cast<types::GenericType*>(v);
    return {g->getRows(), g->getCols(), g->getDims()};
}

// why: already translated.
[[noreturn]] void refuse(const std::string& name, const std::string& why)
{
    throw ShellError(fillText(gettext("%s: %s"), {name, why}));
}

// Every user-type argument of these builtins must be a GPU matrix.
void requireGpuMatrices(const std::string& name, const typed_list& in)
{
    // Host arguments pass, since a dimension, a norm name or a host operand may stand beside the
    // GPU matrix. The message counts arguments from 1.
    for (size_t k = 0; k < in.size(); ++k)
        if (in[k]->isUserType() && !isGpuMatrix(in[k]))
            throw ShellError(fillText(gettext("%s: Wrong type for input argument #%d: %s is not supported"),
                                      {name, std::to_string(k + 1), num::typeName(in[k])}));
}

void push(typed_list& out, Value v)
{
    out.push_back(v.release());
}

// sum(g [, dim]): a vector sums to a host scalar (gpuSum); the sums along a
// dimension of a matrix are a GPU matrix, one product with a vector of ones.
void gpuSumBuiltin(Interpreter& interp, typed_list& in, int, typed_list& out)
{
    requireGpuMatrices("sum", in);
    if (in.size() > 2 || !isGpuMatrix(in[0]))
        refuse("sum", gettext("Wrong number or type of input arguments for a GPU matrix"));
    const Shape s = shapeOf(in[0]);
    if (s.dims > 2) refuse("sum", fillText(gettext("N-d GPU matrices are not supported; %s sums every element"),
                                           {"gpuSum(g)"}));
    // Without a dimension, the first one that is not 1 is summed: 5 by 1 gives 1, 1 by 5 gives 2.
    // A 1 by 1 matrix gives 2 and ends in the copy below.
    int dim = s.rows != 1 ? 1 : 2;
    if (in.size() == 2) {
        const double d = num::realScalar(in[1], fillText(gettext("%s: Wrong type for input argument #%d: %s expected"),
                                                      {"sum", "2", gettext("A real scalar")}));
        // NaN fails both comparisons and is refused here too, so the cast below only sees 1 or 2.
        if (d != 1 && d != 2)
            refuse("sum",
                   fillText(gettext("Wrong value for input argument #%d: 1 or 2 expected for a GPU matrix"), {"2"}));
        dim = static_cast<int>(d);
    }
    const int along = dim == 1 ? s.rows : s.cols;
    // One element per sum leaves nothing to add. This must come before the vector case: sum(g, 1)
    // of a 1 by 5 matrix is that row again, not its total. The clone makes the result a matrix of
    // its own.
    if (along == 1) {
        push(out, callToolbox(interp, "gpuClone", {in[0]}));
    } else if (s.isVector() || (s.rows == 0 && s.cols == 0)) {
        // A vector gets here only when summed along its length, so the total is the whole answer.
        // A 0 by 0 matrix takes this way whatever the dimension.
        push(out, callToolbox(interp, "gpuSum", {in[0]}));
    } else if (dim == 1) {
        // For a 2 by 3 matrix, a 1 by 2 row of ones times the matrix gives the 1 by 3 column sums.
        types::Double ones(1, s.rows);
        for (int i = 0; i < s.rows; ++i) ones.get()[i] = 1;
        push(out, callToolbox(interp, "gpuMult", {&ones, in[0]}));
    } else {
        // For a 2 by 3 matrix, the matrix times a 3 by 1 column of ones gives the 2 by 1 row sums.
        types::Double ones(s.cols, 1);
        for (int i = 0; i < s.cols; ++i) ones.get()[i] = 1;
        push(out, callToolbox(interp, "gpuMult", {in[0], &ones}));
    }
}

// max(g), min(g) of a real vector and max(a, b), min(a, b) element-wise.
BuiltinFn extremumBuiltin(const char* name, const char* gateway)
{
    // The lambda keeps the two pointers, not copies of the text, so both names must outlive the
    // registration; installGpuBuiltins passes string literals.
    return [name, gateway](Interpreter& interp, typed_list& in, int nout, typed_list& out) {
        requireGpuMatrices(name, in);
        if (nout > 1) refuse(name, gettext("the position of the extremum is not available for GPU matrices"));
        if (in.size() == 2) {
            // Only user types were checked, so one operand may be a host value; it is left to the
            // gateway to accept or reject it.
            push(out, callToolbox(interp, gateway, {in[0], in[1]}));
            return;
        }
        if (in.size() != 1)
            refuse(name, fillText(gettext("Wrong number of input arguments for a GPU matrix: %s or %s"),
                                  {std::string(name) + "(g)", std::string(name) + "(a, b)"}));
        // The toolbox compares complex elements by |re| + |im|, not by modulus.
        if (in[0]->isComplex())
            refuse(name, fillText(gettext("complex GPU matrices are compared by |re| + |im|: call %s explicitly"),
                                  {gateway}));
        if (!shapeOf(in[0]).isVector())
            refuse(name, fillText(gettext("column-wise extrema of a GPU matrix are not available; %s gives the extremum of "
                                          "every element"),
                                  {std::string(gateway) + "(g)"}));
        push(out, callToolbox(interp, gateway, {in[0]}));
    };
}

// norm(v) of a GPU vector, norm(g, "fro") of a GPU matrix.
void gpuNormBuiltin(Interpreter& interp, typed_list& in, int, typed_list& out)
{
    requireGpuMatrices("norm", in);
    if (!isGpuMatrix(in[0]) || in.size() > 2) refuse("norm", fillText(gettext("%s or %s for a GPU matrix"),
                                                                      {"norm(v)", "norm(g, \"fro\")"}));
    // True when the second argument asks for something gpuNorm computes: "fro", or 2 for a vector,
    // where both norms are the same number. After the block below, false can only mean that no
    // second argument was given.
    bool frobenius = false;
    if (in.size() == 2) {
        if (in[1]->isString()) {
            frobenius = orvane::toUtf8(static_cast<types::String*>(in[1])->get(0)) == "fro";
        } else {
            frobenius = num::realScalar(in[1], "") == 2 && shapeOf(in[0]).isVector();
        }
        if (!frobenius)
            refuse("norm", gettext("only the 2-norm of a vector and the \"fro\" norm are available for GPU matrices"));
    }
    if (!frobenius && !shapeOf(in[0]).isVector())
        refuse("norm", fillText(gettext("the 2-norm of a GPU matrix is not available; %s gives the Frobenius norm"),
                                      {"norm(g, \"fro\")"}));
    push(out, callToolbox(interp, "gpuNorm", {in[0]}));
}

// fft(v), ifft(v) of a GPU vector through gpuFFT.
BuiltinFn fftBuiltin(const char* name, double direction)
{
    return [name, direction](Interpreter& interp, typed_list& in, int, typed_list& out) {
        requireGpuMatrices(name, in);
        if (in.size() != 1)
            refuse(name,
                   fillText(gettext("only the transform of a whole GPU vector is available; see %s"), {"gpuFFT"}));
        if (!shapeOf(in[0]).isVector())
            refuse(name,
                   fillText(
                       gettext("column-wise transforms of a GPU matrix are not available; %s gives the 2-D transform"),
                       {"gpuFFT(g)"}));
        // Passed by address as a host scalar: -1 for fft, 1 for ifft.
        types::Double dir(direction);
        push(out, callToolbox(interp, "gpuFFT", {in[0], &dir}));
    };
}

}  // namespace

void installGpuBuiltins(Interpreter& interp)
{
    interp.overloadForUserTypes("sum", gpuSumBuiltin);
    interp.overloadForUserTypes("max", extremumBuiltin("max", "gpuMax"));
    interp.overloadForUserTypes("min", extremumBuiltin("min", "gpuMin"));
    interp.overloadForUserTypes("norm", gpuNormBuiltin);
    interp.overloadForUserTypes("kron", [](Interpreter& i, typed_list& in, int, typed_list& out) {
        requireGpuMatrices("kron", in);
        if (in.size() != 2) refuse("kron", fillText(gettext("Wrong number of input arguments: %d expected"), {"2"}));
        push(out, callToolbox(i, "gpuKronecker", {in[0], in[1]}));
    });
    interp.overloadForUserTypes("fft", fftBuiltin("fft", -1));
    interp.overloadForUserTypes("ifft", fftBuiltin("ifft", 1));
    interp.overloadForUserTypes("double", [](Interpreter& i, typed_list& in, int, typed_list& out) {
        requireGpuMatrices("double", in);
        if (in.size() != 1) refuse("double", fillText(gettext("Wrong number of input arguments: %d expected"), {"1"}));
        // Unlike the other handlers, this one brings the matrix to the host.
        push(out, callToolbox(i, "gpuGetData", {in[0]}));
    });
}

}  // namespace zelvan
