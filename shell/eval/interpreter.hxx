// The evaluator: runs programs on the host values, with variables in the
// host's symbol table and functions (builtins, user functions, module
// gateways) registered there as callables.
#ifndef ZELVAN_SHELL_INTERPRETER_HXX
#define ZELVAN_SHELL_INTERPRETER_HXX

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "eval/shell_error.hxx"
#include "eval/value.hxx"
#include "orvane_host.hxx"
#include "syntax/ast.hxx"

namespace zelvan {

class Interpreter;

// A builtin: inputs (not owned), requested outputs, results (owned by the
// caller). Errors are thrown as ShellError.
using BuiltinFn = std::function<void(Interpreter& interp, types::typed_list& in, int nout, types::typed_list& out)>;

// Thrown by a Ctrl-C; not caught by try/catch.
struct Interrupt {
    virtual ~Interrupt() = default;
    virtual const char* what() const noexcept { return gettext_noop("Interrupted"); }
};

// Evaluation nested deeper than the stack or the call limit allows. Not
// caught by try/catch either: a try at every level of a runaway recursion
// would retry each level and never finish. Texts are translated where shown.
struct DepthExceeded : Interrupt {
    explicit DepthExceeded(const char* text) : message(text) {}
    const char* what() const noexcept override { return message; }
    const char* message;
};

// Thrown by exit / quit: ends the session with this status; nothing catches
// it on the way to the top.
struct ExitRequest {
    int status;
};

// Set from the SIGINT handler; checked in loops and calls.
extern std::atomic<bool> g_interruptRequested;

// Asks the loaded modules to register a name; true when something may have been registered.
using ModuleResolver = std::function<bool(const std::string& name)>;

class Interpreter {
public:
    Interpreter();
    ~Interpreter();
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    // Parses and runs source in the current scope. Errors propagate as
    // ShellError, located at the statement that raised them.
    void run(const std::string& source, const std::string& file);
    // Runs code given as text (assertError): assertions in it are not counted.
    void runCode(const std::string& code);
    // Runs a file (exec).
    void runFile(const std::string& path);

    // Records an error as the last error (lasterror()).
    static void recordError(const ShellError& e);

    void addBuiltin(const std::string& name, BuiltinFn fn, const std::string& help);
    // Routes calls of the builtin `name` that have a user-type argument to
    // fn; other calls keep the builtin. False when there is no such builtin.
    bool overloadForUserTypes(const std::string& name, BuiltinFn fn);
    const std::map<std::string, std::string>& builtinHelp() const { return builtinHelp_; }
    void setModuleResolver(ModuleResolver r) { moduleResolver_ = std::move(r); }

    // Looks a function up: known functions first, then the modules.
    types::Function* findFunction(const std::string& name);
    bool isVariable(const std::string& name);

    // Test mode: top-level assertions are counted and do not stop the script.
    void setTestMode(bool on) { testMode_ = on; }
    int testsPassed() const { return passed_; }
    int testsFailed() const { return failed_; }
    void countFailure() { ++failed_; }

    // Calls a function value with evaluated arguments.
    std::vector<Value> callFunction(types::Function* f, std::vector<Value>& args, int nout);
    // Calls a user function definition.
    // Arguments are copied (a caller outside the interpreter keeps its values).
    void callUser(const ast::FunctionDef& def, types::typed_list& in, int nout, types::typed_list& out);
    // Arguments shared with the caller's variables (copy on write).
    void callUser(const ast::FunctionDef& def, std::vector<std::shared_ptr<types::InternalType>>& in, int nout,
                  types::typed_list& out);

    void checkInterrupt() {
        if (g_interruptRequested.load(std::memory_order_relaxed)) {
            g_interruptRequested = false;
            throw Interrupt{};
        }
    }

    // Writes text to the console in pieces, so that Ctrl-C stops the display
    // of a large value (on a terminal it can take minutes).
    void writeInterruptibly(const std::string& text);

private:
    enum class Flow { Normal, Break, Continue, Return };

    Flow execBlock(const ast::Block& b);
    Flow execStatement(const ast::Stmt& s);
    Flow execStatementBody(const ast::Stmt& s);
    void execExpressionStatement(const ast::Stmt& s);
    void execAssign(const ast::Stmt& s);
    void execMultiAssign(const ast::Stmt& s);
    Flow execFor(const ast::Stmt& s);
    void execCommand(const ast::Stmt& s);
    void defineFunction(const std::shared_ptr<ast::FunctionDef>& def);
    void hoistFunctions(const ast::Block& b);

    Value eval(const ast::Expr& e);
    Value evalNode(const ast::Expr& e);
    // Evaluates e; a function call may give several (or no) results.
    std::vector<Value> evalMulti(const ast::Expr& e, int nout);
    Value evalName(const ast::Expr& e);
    std::vector<Value> evalCall(const ast::Expr& e, int nout);
    std::vector<Value> indexValue(types::InternalType* base, const ast::Expr& call, int nout);
    std::vector<Value> evalArgs(const ast::Expr& call, types::optional_list* opt, std::vector<Value>& optValues);
    Value evalMatrix(const ast::Expr& e);
    Value evalRange(const ast::Expr& e);
    // Index p of k of a user-type value.
    Value evalUserIndex(types::UserType* u, const ast::Expr& a, int p, int k);

    void assignIndexedTarget(const ast::LValue& lv, Value& v);
    void storeVariable(const symbol::Symbol& sym, Value& v);
    void displayVariable(const std::string& name);
    void show(const std::string& name, types::InternalType* v);

    // What the evaluator keeps per name, reached from a node's cache: the
    // symbol and the function last found under it (good while the function
    // table's version is the one it was found under).
    struct NameSlot {
        explicit NameSlot(const std::wstring& name) : symbol(name) {}
        symbol::Symbol symbol;
        types::Function* function = nullptr;
        std::uint64_t functionsVersion = 0;
    };
    NameSlot& slotFor(const std::string& name, void*& cache);
    const symbol::Symbol& symbolFor(const std::string& name, void*& cache) { return slotFor(name, cache).symbol; }
    // findFunction(name), remembered in the node's slot.
    types::Function* findFunction(const std::string& name, void*& cache);
    static bool isAssertCall(const ast::Stmt& s);

    symbol::Context* ctx_;
    std::unordered_map<std::string, std::unique_ptr<NameSlot>> symbols_;
    std::map<std::string, std::string> builtinHelp_;
    ModuleResolver moduleResolver_;
    std::map<std::string, bool> askedModules_;
    std::vector<std::shared_ptr<ast::FunctionDef>> functions_;  // keeps definitions alive
    std::vector<std::unique_ptr<ast::Block>> programs_;         // parsed programs whose nodes are cached
    std::vector<std::unique_ptr<std::string>> files_;           // file names the programs refer to
    struct DollarFrame {
        bool poly;
        double extent;
    };
    std::vector<DollarFrame> dollar_;
    int line_ = 0;
    int callDepth_ = 0;
    int execDepth_ = 0;
    std::string currentFunction_;
    int loopDepth_ = 0;
    bool testMode_ = false;
    int passed_ = 0;
    int failed_ = 0;
    const std::string* currentFile_ = nullptr;
};

}  // namespace zelvan

#endif
