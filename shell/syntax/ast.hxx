// Syntax tree of the shell language. The evaluator caches lookups in the
// mutable fields of the nodes.
#ifndef ZELVAN_SHELL_AST_HXX
#define ZELVAN_SHELL_AST_HXX

#include <memory>
#include <string>
#include <vector>

namespace zelvan::ast {

enum class Op {
    Add, Sub, Mul, Div, LDiv, EMul, EDiv, ELDiv, Pow, EPow,
    Eq, Ne, Lt, Le, Gt, Ge, And, Or,
    Neg, Plus, Not, CTranspose, Transpose,
};

// Operator as written, for messages.
const char* opText(Op op);

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

// Where a construct starts in the source (1-based; column 0: not known).
struct Pos {
    int line = 0;
    int col = 0;
};

struct Expr {
    enum class Kind {
        Number,     // number
        Imaginary,  // number * i
        String,     // text
        Name,       // text
        Colon,      // ':' alone in an index
        Dollar,     // '$' (last index)
        Binary,     // op, args[0], args[1]
        Unary,      // op, args[0]
        Postfix,    // op, args[0]
        Range,      // args: start, [step,] stop (2 or 3)
        Matrix,     // rows
        Call,       // args[0] is the callee, args[1..] the arguments
        NamedArg,   // text = args[0], inside a call
    };
    Kind kind;
    int line = 0;
    int col = 0;
    double number = 0;
    std::string text;
    Op op = Op::Add;
    std::vector<ExprPtr> args;
    std::vector<std::vector<ExprPtr>> rows;
    mutable void* cache = nullptr;  // evaluator's cached symbol slot

    Expr(Kind k, int l) : kind(k), line(l) {}
    Expr(Kind k, Pos p) : kind(k), line(p.line), col(p.col) {}
    // Releases the subtree without recursion: a chain of a million operators
    // is a tree a million levels deep.
    ~Expr();
    Expr(const Expr&) = delete;
    Expr& operator=(const Expr&) = delete;
};

struct Stmt;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

// Target of an assignment: a name, optionally indexed.
struct LValue {
    std::string name;
    bool indexed = false;
    std::vector<ExprPtr> index;
    bool ignore = false;  // '~' in a multiple assignment
    mutable void* cache = nullptr;
};

struct FunctionDef {
    std::string name;
    std::vector<std::string> params;
    std::vector<std::string> outs;
    Block body;
    int line = 0;
    std::string file;
};

struct Stmt {
    enum class Kind {
        Expression,  // expr
        Assign,      // targets[0] = expr
        MultiAssign, // [targets] = expr
        If,          // branches (cond, body); elseBody
        For,         // var = expr; body
        While,       // expr; body
        Break,
        Continue,
        Return,
        Try,         // body; elseBody is the catch block
        Function,    // func
        Command,     // text with words: name word word
    };
    Kind kind;
    int line = 0;
    int col = 0;
    bool display = true;
    ExprPtr expr;
    std::vector<LValue> targets;
    std::vector<std::pair<ExprPtr, Block>> branches;
    Block body;
    Block elseBody;
    std::string text;
    std::vector<std::string> words;
    std::shared_ptr<FunctionDef> func;

    Stmt(Kind k, int l) : kind(k), line(l) {}
};

}  // namespace zelvan::ast

#endif
