// Operators of the language on host values.
#ifndef ZELVAN_SHELL_OPERATORS_HXX
#define ZELVAN_SHELL_OPERATORS_HXX

#include <functional>

#include "double.hxx"
#include "eval/value.hxx"
#include "syntax/ast.hxx"

namespace zelvan {

// Handles an operator with at least one user-type operand (b is null for
// unary and postfix operators). Returns an empty Value when it does not
// handle the case; the operator then fails with a clear error.
using UserOperatorHook = std::function<Value(ast::Op op, types::InternalType* a, types::InternalType* b)>;
UserOperatorHook setUserOperatorHook(UserOperatorHook hook);

Value binaryOp(ast::Op op, Value& a, Value& b);
// Unary - + ~ and the postfix transposes.
Value unaryOp(ast::Op op, Value& a);

// start:step:stop as a row vector.
types::Double* makeRange(double start, double step, double stop);
// Number of elements of start:step:stop.
int rangeCount(double start, double step, double stop);

// Matrix product of two 2-D Double values (BLAS).
types::Double* matrixProduct(types::Double* a, types::Double* b);
// a \ b: solution of a*x = b (square: LU; otherwise least squares).
types::Double* leftDivide(types::Double* a, types::Double* b);
// Transpose of a 2-D value of any matrix kind; conjugate for complex when asked.
types::InternalType* transpose(types::InternalType* v, bool conjugate);

// Truth of a condition: non-empty and every element nonzero.
bool isTrue(Value& v);

}  // namespace zelvan

#endif
