/*
 * Runs parsed programs by walking their syntax trees. run parses a source, keeps the tree, defines
 * its functions and executes the block; execStatement wraps each statement to give errors a place
 * and count assertions, and eval does the same for expressions before evalNode computes them.
 * Names resolve to variables first, then functions, and callFunction leads user functions back
 * through callUser into execBlock. Variables live in the shared context, while the current file,
 * the call depths and the stack of '$' meanings are members that guards restore when a call
 * returns or throws.
 */
#include "eval/interpreter.hxx"

#include <sys/stat.h>

#include <fstream>
#include <new>
#include <typeinfo>
#include <sstream>

#include "eval/concat.hxx"
#include "eval/display.hxx"
#include "eval/indexing.hxx"
#include "eval/numeric.hxx"
#include "eval/operators.hxx"
#include "eval/stack_depth.hxx"
#include "syntax/parser.hxx"

namespace zelvan {

using ast::Expr;
using ast::Stmt;
using types::InternalType;

std::atomic<bool> g_interruptRequested{false};

namespace {

// Script calls and nested files recurse on the native stack, so both have a fixed limit. Calls are
// also stopped earlier when the stack itself runs low.
constexpr int kMaxCallDepth = 200;
constexpr int kMaxExecDepth = 200;

std::wstring wide(const std::string& s) { return orvane::toWide(s); }
std::string narrow(const std::wstring& s) { return orvane::toUtf8(s); }

// A real 2-D 1x1 Double is kept unboxed while evaluating.
bool isRealScalar(InternalType* v) {
    if (!v->isDouble()) return false;
    auto* d = static_cast<types::Double*>(v);
    return d->getSize() == 1 && !d->isComplex() && d->getDims() == 2;
}

// A variable's value: a real scalar unboxed, anything else shared with the
// variable (copied only when one of its holders is written). Empty when the
// variable is undefined.
Value fromVariable(symbol::Context* ctx, const symbol::Symbol& sym) {
    std::shared_ptr<InternalType> v = ctx->share(sym);
    if (!v) return Value();
    // Unboxing copies the number, so a later write to the variable does not reach a value already
    // taken.
    if (isRealScalar(v.get())) return Value::scalar(static_cast<types::Double*>(v.get())->get(0));
    return Value::shared(std::move(v));
}

// Builtins as host callables, so that module code can call them by name too.
class BuiltinFunction final : public types::Function {
public:
    BuiltinFunction(const std::wstring& name, BuiltinFn fn, Interpreter& interp)
        : Function(name, L"zelvan"), fn_(std::move(fn)), interp_(interp) {}
    // The entry for host code, which expects a return code: a ShellError is left as the pending
    // error. callFunction goes around it through fn(), so that script callers receive the original
    // exception with its place.
    ReturnValue call(types::typed_list& in, types::optional_list&, int retCount, types::typed_list& out) override {
        try {
            fn_(interp_, in, retCount, out);
            return OK;
        } catch (const ShellError& e) {
            orvane::setPendingError(wide(e.what()), e.number());
            return Error;
        }
    }
    BuiltinFunction* clone() override { return new BuiltinFunction(*this); }
    const BuiltinFn& fn() const { return fn_; }

private:
    BuiltinFn fn_;
    Interpreter& interp_;
};

// Shares the definition with the syntax tree, so a clone does not copy the body.
class UserFunction final : public types::Function {
public:
    UserFunction(std::shared_ptr<ast::FunctionDef> def, Interpreter& interp)
        : Function(wide(def->name), L""), def_(std::move(def)), interp_(interp) {}
    ReturnValue call(types::typed_list& in, types::optional_list&, int retCount, types::typed_list& out) override {
        try {
            // Picks the overload that clones its arguments, because the values in the list still
            // belong to the host caller.
            interp_.callUser(*def_, in, retCount, out);
            return OK;
        } catch (const ShellError& e) {
            orvane::setPendingError(wide(e.what()), e.number());
            return Error;
        }
    }
    UserFunction* clone() override { return new UserFunction(*this); }
    const ast::FunctionDef& def() const { return *def_; }

private:
    std::shared_ptr<ast::FunctionDef> def_;
    Interpreter& interp_;
};

// Restores the caller's scope when a user function returns or fails.
class ScopeGuard {
public:
    explicit ScopeGuard(symbol::Context* ctx) : ctx_(ctx) { ctx_->scope_begin(); }
    ~ScopeGuard() { ctx_->scope_end(); }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

private:
    symbol::Context* ctx_;
};

// Sets a variable for the length of a block and puts the old value back on leaving it, also by
// exception. The old value is read before the new one is written, which is why it can be given an
// expression of the variable itself, such as depth + 1.
template <typename T>
class Restore {
public:
    Restore(T& ref, T value) : ref_(ref), old_(ref) { ref_ = value; }
    ~Restore() { ref_ = old_; }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

private:
    T& ref_;
    T old_;
};

std::string readFile(const std::string& path) {
    struct stat info {};
    // A directory is tested for first, since on some systems a stream can open one and then yield
    // no text, which would run as an empty script.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        throw ShellError(fillText(gettext("Cannot run \"%s\": it is a directory"), {path}));
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ShellError(fillText(gettext("Cannot open file \"%s\""), {path}));
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string baseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Interpreter::Interpreter() : ctx_(symbol::Context::getInstance()) {}

// The context is not owned here, and its functions hold a reference to this interpreter, so they
// have to be removed before it goes.
Interpreter::~Interpreter() {
    ctx_->clearVariables();
    ctx_->clearFunctions();
}

void Interpreter::recordError(const ShellError& e) { orvane::setLastError(wide(e.what()), e.number()); }

void Interpreter::addBuiltin(const std::string& name, BuiltinFn fn, const std::string& help) {
    ctx_->addFunction(new BuiltinFunction(wide(name), std::move(fn), *this));
    // Registering a name again without a help text keeps the text it had.
    if (!help.empty()) builtinHelp_[name] = help;
}

// Wraps a builtin so that a call with at least one user-type argument goes to fn and other calls
// to the former code. The builtin must already be registered; for an unknown name or another kind
// of function the result is false and nothing changes. If applied twice, the later fn takes the
// user types.
bool Interpreter::overloadForUserTypes(const std::string& name, BuiltinFn fn) {
    auto* current = dynamic_cast<BuiltinFunction*>(ctx_->getFunction(wide(name)));
    if (!current) return false;
    // Copied out of the function object, which may not survive being replaced under the same name.
    BuiltinFn plain = current->fn();
    BuiltinFn routed = [plain, fn](Interpreter& interp, types::typed_list& in, int nout, types::typed_list& out) {
        for (InternalType* v : in)
            if (v->isUserType()) return fn(interp, in, nout, out);
        plain(interp, in, nout, out);
    };
    ctx_->addFunction(new BuiltinFunction(wide(name), std::move(routed), *this));
    return true;
}

// The cache pointer sits with the place in the program that uses the name, so the map is searched
// once per place. It must be used for one name only, because a filled cache is returned without
// comparing names.
Interpreter::NameSlot& Interpreter::slotFor(const std::string& name, void*& cache) {
    if (cache) return *static_cast<NameSlot*>(cache);
    auto& slot = symbols_[name];
    // The slot is allocated on its own, so its address stays the same while the map grows, and
    // cached pointers rely on that.
    if (!slot) slot = std::make_unique<NameSlot>(wide(name));
    cache = slot.get();
    return *slot;
}

types::Function* Interpreter::findFunction(const std::string& name, void*& cache) {
    NameSlot& slot = slotFor(name, cache);
    const std::uint64_t version = ctx_->functionsVersion();
    // A found function is reused until the context's version changes. A failed lookup is not
    // reused, so the name is searched again next time.
    if (slot.function && slot.functionsVersion == version) return slot.function;
    types::Function* f = findFunction(name);
    // Asking the modules may have registered functions: the version read after.
    slot.function = f;
    slot.functionsVersion = ctx_->functionsVersion();
    return f;
}

bool Interpreter::isVariable(const std::string& name) { return ctx_->get(symbol::Symbol(wide(name))) != nullptr; }

types::Function* Interpreter::findFunction(const std::string& name) {
    std::wstring w = wide(name);
    if (types::Function* f = ctx_->getFunction(w)) return f;
    if (moduleResolver_ && !askedModules_[name]) {
        // Marked before the call, so a lookup of the same name from inside the resolver does not
        // ask again. Modules are asked once per name, found or not.
        askedModules_[name] = true;
        moduleResolver_(name);
        return ctx_->getFunction(w);
    }
    return nullptr;
}

void Interpreter::run(const std::string& source, const std::string& file) {
    auto program = std::make_unique<ast::Block>();
    try {
        *program = parseProgram(source, file);
    } catch (const SyntaxError& e) {
        ShellError err(e.what());
        // A syntax error gets its place here, because no statement is being executed yet that
        // could add it.
        err.locate(file, e.line());
        throw err;
    }
    // The tree stays for the interpreter's lifetime. The block is held by pointer, so the
    // reference taken next survives a nested run that makes programs_ grow.
    programs_.push_back(std::move(program));
    const ast::Block& b = *programs_.back();
    // currentFile_ points at the caller's string and does not copy it, so that string must outlive
    // the run.
    Restore<const std::string*> fileGuard(currentFile_, &file);
    // Functions on the top level are defined before the first statement, so a script can call one
    // that stands further down. One inside an if or a loop is defined when execution reaches it.
    hoistFunctions(b);
    // The flow stops here: a return on the top level ends this source but not the one that ran it.
    Flow f = execBlock(b);
    (void)f;
}

void Interpreter::runCode(const std::string& code) {
    // Static because currentFile_ will point at it.
    static const std::string where = "(code)";
    // Assertions inside the code are not counted as tests of their own; a failing one throws to
    // the statement that ran the code.
    Restore<bool> counting(testMode_, false);
    Restore<int> line(line_, line_);
    run(code, currentFile_ ? *currentFile_ : where);
}

void Interpreter::runFile(const std::string& path) {
    if (execDepth_ >= kMaxExecDepth) throw DepthExceeded(gettext_noop("Maximum exec nesting exceeded"));
    Restore<int> depth(execDepth_, execDepth_ + 1);
    std::string source = readFile(path);
    // Each name is allocated on its own, so currentFile_ stays valid when a nested file is added
    // to the list.
    files_.push_back(std::make_unique<std::string>(baseName(path)));
    run(source, *files_.back());
}

void Interpreter::hoistFunctions(const ast::Block& b) {
    for (const auto& s : b)
        if (s->kind == Stmt::Kind::Function) defineFunction(s->func);
}

void Interpreter::defineFunction(const std::shared_ptr<ast::FunctionDef>& def) {
    ctx_->addFunction(new UserFunction(def, *this));
    askedModules_[def->name] = true;
}

// Stops at the first statement that changes the flow and hands that up: loops act on Break and
// Continue, while callUser and run drop a Return.
Interpreter::Flow Interpreter::execBlock(const ast::Block& b) {
    for (const auto& s : b) {
        Flow f = execStatement(*s);
        if (f != Flow::Normal) return f;
    }
    return Flow::Normal;
}

bool Interpreter::isAssertCall(const Stmt& s) {
    if (s.kind != Stmt::Kind::Expression) return false;
    const Expr* e = s.expr.get();
    // The callee of a call is its first argument node. Names are matched by prefix, so a bare name
    // and a call both count when they begin with "assert".
    if (e->kind == Expr::Kind::Call) e = e->args[0].get();
    return e->kind == Expr::Kind::Name && e->text.compare(0, 6, "assert") == 0;
}

Interpreter::Flow Interpreter::execStatement(const Stmt& s) {
    line_ = s.line;
    checkInterrupt();
    // Only statements outside functions are counted, so an assertion that fails inside a function
    // is charged to the counted statement that called it, if there is one.
    const bool counted = testMode_ && callDepth_ == 0 && isAssertCall(s);
    try {
        Flow f = execStatementBody(s);
        if (counted) ++passed_;
        return f;
    } catch (ShellError& e) {
        // The innermost statement gives the error its place. Statements further out find it
        // located and add their own line as a call site, which builds the call trace from the
        // inside out.
        if (!e.located()) {
            // The line noted by eval is preferred, since an expression can stand on a later line
            // than the start of its statement.
            e.locate(currentFile_ ? *currentFile_ : std::string(), e.placeLine() ? e.placeLine() : s.line);
            if (e.column() == 0) e.setColumn(s.col);
        } else {
            const std::string at = std::to_string(e.callLine() ? e.callLine() : s.line);
            e.addCallSite(currentFunction_.empty() ? fillText(gettext("%s line %d"),
                                                              {currentFile_ ? *currentFile_ : std::string(), at})
                                                   : fillText(gettext("%s at line %d"), {currentFunction_, at}));
        }
        // In test mode a failed assertion is reported and counted, and the script goes on with the
        // next statement.
        if (counted) {
            recordError(e);
            ++failed_;
            std::string msg = e.what();
            while (!msg.empty() && msg.back() == '\n') msg.pop_back();
            orvane::consoleWrite(fillText(gettext("FAILED at line %d of %s: %s\n"),
                                          {std::to_string(e.line()), e.file(), msg}));
            return Flow::Normal;
        }
        throw;
    } catch (const ::ast::InternalError& ie) {
        // Errors of the host become ShellErrors, so a try statement can catch them and outer
        // statements can add call sites.
        ShellError e(narrow(ie.getErrorMessage()), ie.getErrorNumber());
        e.locate(currentFile_ ? *currentFile_ : std::string(), s.line);
        if (counted) {
            ++failed_;
            orvane::consoleWrite(fillText(gettext("FAILED at line %d: %s\n"), {std::to_string(s.line), e.what()}));
            return Flow::Normal;
        }
        throw e;
    } catch (const std::bad_alloc&) {
        ShellError e(gettext("Out of memory"));
        e.locate(currentFile_ ? *currentFile_ : std::string(), s.line);
        throw e;
    } catch (const Interrupt&) {
        // Passed on unchanged; if it became a ShellError, a try statement in the script could
        // swallow it.
        throw;
    } catch (const std::exception& x) {
        ShellError e(x.what());
        e.locate(currentFile_ ? *currentFile_ : std::string(), s.line);
        throw e;
    }
}

Interpreter::Flow Interpreter::execStatementBody(const Stmt& s) {
    switch (s.kind) {
    case Stmt::Kind::Expression: execExpressionStatement(s); return Flow::Normal;
    case Stmt::Kind::Assign: execAssign(s); return Flow::Normal;
    case Stmt::Kind::MultiAssign: execMultiAssign(s); return Flow::Normal;
    case Stmt::Kind::If:
        for (const auto& br : s.branches) {
            Value c = eval(*br.first);
            // Later conditions are not evaluated once one holds.
            if (isTrue(c)) return execBlock(br.second);
        }
        return execBlock(s.elseBody);
    case Stmt::Kind::For: return execFor(s);
    case Stmt::Kind::While: {
        ++loopDepth_;
        Restore<int> depth(loopDepth_, loopDepth_);
        while (true) {
            checkInterrupt();
            {
                // The condition's value is released before the body runs. If it shared a variable,
                // a write to that variable in the body would otherwise cost a copy.
                Value c = eval(*s.expr);
                if (!isTrue(c)) break;
            }
            Flow f = execBlock(s.body);
            if (f == Flow::Break) break;
            if (f == Flow::Return) { --loopDepth_; return f; }
        }
        --loopDepth_;
        return Flow::Normal;
    }
    case Stmt::Kind::Break: return loopDepth_ > 0 ? Flow::Break : Flow::Normal;
    case Stmt::Kind::Continue: return loopDepth_ > 0 ? Flow::Continue : Flow::Normal;
    case Stmt::Kind::Return: return Flow::Return;
    case Stmt::Kind::Try:
        // ShellError is enough here, because execStatement has already turned the host's errors
        // and standard exceptions of the body into it. Nothing is rolled back: variables set
        // before the failure keep their new values.
        try {
            return execBlock(s.body);
        } catch (const ShellError& e) {
            recordError(e);
            // With a name after catch, the message goes into that variable as a string, without
            // its trailing line breaks.
            if (!s.text.empty()) {
                std::string message = e.what();
                while (!message.empty() && message.back() == '\n') message.pop_back();
                ctx_->put(symbol::Symbol(wide(s.text)), new types::String(message.c_str()));
            }
            return execBlock(s.elseBody);
        }
    case Stmt::Kind::Function: defineFunction(s.func); return Flow::Normal;
    case Stmt::Kind::Command: execCommand(s); return Flow::Normal;
    }
    return Flow::Normal;
}

Interpreter::Flow Interpreter::execFor(const Stmt& s) {
    void* cache = nullptr;
    const symbol::Symbol& sym = symbolFor(s.text, cache);
    ++loopDepth_;
    // Counts the loop down on all ways out, including a return from the body and an exception.
    struct LoopGuard {
        int& d;
        ~LoopGuard() { --d; }
    } guard{loopDepth_};
    auto body = [&]() -> Flow {
        Flow f = execBlock(s.body);
        return f;
    };
    if (s.expr->kind == Expr::Kind::Range) {
        // iterate without building the range
        const Expr& r = *s.expr;
        Value a = eval(*r.args[0]);
        Value b = eval(*r.args[1]);
        Value c;
        if (r.args.size() == 3) c = eval(*r.args[2]);
        double start = num::realScalar(a.get(), gettext("Range bounds must be real scalars"));
        // With three parts the middle one is the step: 1:2:9 has b = 2 and c = 9, whereas in 1:9 b
        // is the end and the step is 1. The parts are evaluated once, so the body cannot change
        // the number of passes.
        double step = r.args.size() == 3 ? num::realScalar(b.get(), gettext("Range bounds must be real scalars")) : 1.0;
        double stop = num::realScalar((r.args.size() == 3 ? c : b).get(), gettext("Range bounds must be real scalars"));
        int n = rangeCount(start, step, stop);
        for (int i = 0; i < n; ++i) {
            checkInterrupt();
            // Computed from the start each time and not by repeated addition, so rounding errors
            // do not build up. Assigning to the loop variable in the body does not affect the next
            // pass either.
            Value v = Value::scalar(start + i * step);
            storeVariable(sym, v);
            Flow f = body();
            if (f == Flow::Break) break;
            if (f == Flow::Return) return f;
        }
        return Flow::Normal;
    }
    // Held until the loop ends, as v points into it. If the body writes the variable being
    // iterated, that variable gets its own copy and the loop goes on over the old elements.
    Value all = eval(*s.expr);
    if (all.isScalar()) {
        storeVariable(sym, all);
        Flow f = body();
        // There is a single pass, so break and continue both just end the loop.
        return f == Flow::Return ? f : Flow::Normal;
    }
    InternalType* v = all.get();
    if (!v->isGenericType() || v->isUserType())
        throw ShellError(fillText(gettext("Cannot iterate over a value of type %s"), {num::typeName(v)}));
    num::Dims d = num::dimsOf(v);
    int rows = d[0];
    int total = num::sizeOf(d);
    // Other dimensions are run together: 2x3x4 gives 12 columns of 2. No rows means no passes, and
    // the test also avoids a division by zero.
    int cols = rows == 0 ? 0 : total / rows;
    for (int j = 0; j < cols; ++j) {
        checkInterrupt();
        Value item;
        if (rows == 1 && v->isDouble() && !v->isComplex()) {
            item = Value::scalar(static_cast<types::Double*>(v)->get(j));
        } else {
            // column j of the value seen as rows x (all other dimensions)
            IndexList col;
            // Column 1 (0-based) of a value with 3 rows is at offsets 3, 4 and 5. They go in as
            // one linear index whose shape makes the result a column.
            for (int i = 0; i < rows; ++i) col.pos.push_back(j * rows + i);
            col.maxPos = j * rows + rows - 1;
            col.shape = {rows, 1};
            item = Value::owned(extractIndexed(v, {col}));
            if (rows == 1) item = Value::owned(item.release());
        }
        storeVariable(sym, item);
        Flow f = body();
        if (f == Flow::Break) break;
        if (f == Flow::Return) return f;
    }
    return Flow::Normal;
}

// The words after the command name reach the function as strings, without being evaluated as
// expressions. A result goes into ans; a function that returns nothing leaves ans alone.
void Interpreter::execCommand(const Stmt& s) {
    types::Function* f = findFunction(s.text);
    if (!f) throw ShellError(fillText(gettext("Undefined function: %s"), {s.text}));
    std::vector<Value> args;
    for (const auto& w : s.words) args.push_back(Value::owned(new types::String(w.c_str())));
    std::vector<Value> r = callFunction(f, args, 1);
    if (!r.empty()) {
        std::shared_ptr<InternalType> v = r[0].share();
        ctx_->put(symbol::Symbol(L"ans"), v);
        if (s.display) show("ans", v.get());
    }
}

void Interpreter::show(const std::string& name, InternalType* v) {
    writeDisplay(name, v, [this](const std::string& piece) { writeInterruptibly(piece); });
}

void Interpreter::writeInterruptibly(const std::string& text) {
    constexpr size_t kPiece = size_t(1) << 16;
    // The interrupt flag is looked at before each piece of 65536 bytes, so a long text can be
    // stopped midway: 70000 bytes go out as 65536 and then 4464.
    for (size_t at = 0; at < text.size(); at += kPiece) {
        // Read directly, ahead of checkInterrupt, so that a broken line can be ended first.
        if (g_interruptRequested.load(std::memory_order_relaxed)) {
            // the message that follows starts on a line of its own
            if (at > 0 && text[at - 1] != '\n') orvane::consoleWrite("\n");
            checkInterrupt();
        }
        orvane::consoleWrite(text.substr(at, kPiece));
    }
}

// Shows what the context now holds, so after x(2) = 5 the whole of x appears and not just the 5.
void Interpreter::displayVariable(const std::string& name) {
    InternalType* v = ctx_->get(symbol::Symbol(wide(name)));
    if (v) show(name, v);
}

void Interpreter::execExpressionStatement(const Stmt& s) {
    const Expr& e = *s.expr;
    if (e.kind == Expr::Kind::Name) {
        const symbol::Symbol& sym = symbolFor(e.text, e.cache);
        // A bare variable name is displayed where it is and does not change ans.
        if (InternalType* v = ctx_->get(sym)) {
            if (s.display) show(e.text, v);
            return;
        }
    }
    std::vector<Value> r = evalMulti(e, 1);
    // A function may return nothing when called as a statement; ans then keeps its old value.
    if (r.empty() || r[0].empty()) return;
    static const symbol::Symbol ans(L"ans");
    Value& v = r[0];
    storeVariable(ans, v);
    if (s.display) displayVariable("ans");
}

// Writing a new number into the existing box spares an allocation per assignment, which counts in
// scalar loops. Other values are stored by sharing.
void Interpreter::storeVariable(const symbol::Symbol& sym, Value& v) {
    if (v.isScalar()) {
        InternalType* cur = ctx_->get(sym);
        if (cur && isRealScalar(cur)) {
            // In place, unless another variable shares the scalar.
            if (InternalType* own = ctx_->getForWrite(sym)) {
                static_cast<types::Double*>(own)->set(0, v.scalarValue());
                return;
            }
        }
    }
    ctx_->put(sym, v.share());
}

void Interpreter::execAssign(const Stmt& s) {
    const ast::LValue& lv = s.targets[0];
    // The right-hand side is evaluated before the target is touched, so an error in it leaves the
    // variable as it was.
    Value v = eval(*s.expr);
    if (v.empty()) throw ShellError(gettext("The right-hand side of the assignment has no value"));
    if (lv.indexed) {
        assignIndexedTarget(lv, v);
    } else {
        storeVariable(symbolFor(lv.name, lv.cache), v);
    }
    if (s.display) displayVariable(lv.name);
}

// Takes the variable for writing, evaluates the indices from left to right with '$' set for each
// position, and then writes. User types do the write themselves through insert; host matrices go
// through assignIndexed.
void Interpreter::assignIndexedTarget(const ast::LValue& lv, Value& v) {
    const symbol::Symbol& sym = symbolFor(lv.name, lv.cache);
    InternalType* dest = ctx_->get(sym);
    if (dest) {
        // Written in place below: a value shared with another variable gets
        // a copy of its own first, so the other one keeps its elements.
        InternalType* own = ctx_->getForWrite(sym);
        if (!own) throw ShellError(fillText(gettext("A value of type %s cannot be copied"), {num::typeName(dest)}));
        dest = own;
    }
    const int k = static_cast<int>(lv.index.size());
    if (dest && dest->isUserType()) {
        auto* u = static_cast<types::UserType*>(dest);
        std::vector<Value> idx;
        for (int p = 0; p < k; ++p) idx.push_back(evalUserIndex(u, *lv.index[p], p, k));
        types::typed_list in;
        for (auto& x : idx) in.push_back(x.get());
        InternalType* result = u->insert(&in, v.get());
        if (!result)
            throw ShellError(fillText(
                gettext("Indexed insertion is not supported by this type (%s) for these indices and this value"),
                {num::typeName(dest)}));
        // A type may answer with a new object instead of changing itself, and the variable must
        // then hold that one.
        if (result != dest) ctx_->put(sym, result);
        return;
    }
    // An undefined variable counts as 0x0, so '$' is 0 and ':' covers nothing until the value
    // gives it an extent.
    num::Dims d = dest ? num::dimsOf(dest) : num::Dims{0, 0};
    std::vector<IndexList> idx;
    for (int p = 0; p < k; ++p) {
        const Expr& a = *lv.index[p];
        int extent = indexExtent(d, p, k);
        if (a.kind == Expr::Kind::Colon) {
            types::Colon c;
            idx.push_back(makeIndex(&c, extent));
            continue;
        }
        // Pushed anew for each index because the extents differ: in A($, $) on a 3x4 matrix '$' is
        // first 3, then 4.
        dollar_.push_back({false, static_cast<double>(extent)});
        // Pops the entry when the index fails as well; a leftover one would give a later '$' the
        // wrong extent.
        struct Pop { std::vector<DollarFrame>& d; ~Pop() { d.pop_back(); } } pop{dollar_};
        Value iv = eval(a);
        idx.push_back(makeIndex(iv.get(), extent));
    }
    InternalType* value = v.get();
    std::unique_ptr<InternalType> copy;
    // Writing would overwrite elements still to be read: for x = [1, 2], x([2, 1]) = x would first
    // set element 2 to 1 and then read that 1 back for element 1, giving [1, 1] and not [2, 1].
    if (value == dest) {
        copy.reset(value->clone());
        value = copy.get();
    }
    InternalType* result = assignIndexed(dest, idx, value);
    if (result != dest) ctx_->put(sym, result);
}

void Interpreter::execMultiAssign(const Stmt& s) {
    const int nout = static_cast<int>(s.targets.size());
    std::vector<Value> r = evalMulti(*s.expr, nout);
    // Tested before the first target is stored, so a shortage of values changes no variable.
    // Ignored targets count as requested, and surplus values are dropped.
    if (static_cast<int>(r.size()) < nout) {
        throw ShellError(fillText(gettext("Too few output values: %d requested, %d returned"),
                                  {std::to_string(nout), std::to_string(r.size())}));
    }
    for (int i = 0; i < nout; ++i) {
        const ast::LValue& lv = s.targets[i];
        if (lv.ignore) continue;
        if (lv.indexed) assignIndexedTarget(lv, r[i]);
        else storeVariable(symbolFor(lv.name, lv.cache), r[i]);
    }
    if (s.display)
        for (const auto& lv : s.targets)
            if (!lv.ignore) displayVariable(lv.name);
}

// ---- expressions

Value Interpreter::eval(const Expr& e) {
    // Tested on each level of nesting, since every subexpression goes through here and recursion
    // depth follows the script.
    if (stackNearlyExhausted()) throw DepthExceeded(gettext_noop("Expression nested too deeply"));
    try {
        return evalNode(e);
    } catch (ShellError& err) {
        // The innermost construct that failed gives the column.
        if (!err.located() && err.column() == 0 && e.col != 0) err.setPlace(e.line, e.col);
        // An error that already has a place came from a statement run below this expression, such
        // as the body of a called function, so this line is noted as that of the call.
        if (err.located() && e.col != 0) err.placeCall(e.line);
        throw;
    }
}

Value Interpreter::evalNode(const Expr& e) {
    switch (e.kind) {
    case Expr::Kind::Number: return Value::scalar(e.number);
    case Expr::Kind::Imaginary: return Value::owned(new types::Double(0.0, e.number));
    case Expr::Kind::String: return Value::owned(new types::String(e.text.c_str()));
    case Expr::Kind::Name: return evalName(e);
    case Expr::Kind::Colon: return Value::owned(new types::Colon());
    case Expr::Kind::Dollar:
        if (dollar_.empty()) throw ShellError(gettext("'$' is only valid inside an index"));
        // A polynomial with coefficients 0 and 1 is '$' itself, so $-1 becomes -1 + $ and the
        // receiving type puts in the extent. The top entry of the stack belongs to the innermost
        // index; arguments of a function called by name push none, so x(min($, 3)) still sees the
        // extent of x.
        if (dollar_.back().poly) return Value::owned(new types::Polynom(L"$", std::vector<double>{0.0, 1.0}));
        return Value::scalar(dollar_.back().extent);
    case Expr::Kind::Binary: {
        // Both operands are evaluated, left before right, whatever the operator: there is no short
        // circuit here.
        Value a = eval(*e.args[0]);
        Value b = eval(*e.args[1]);
        return binaryOp(e.op, a, b);
    }
    case Expr::Kind::Unary:
    case Expr::Kind::Postfix: {
        Value a = eval(*e.args[0]);
        return unaryOp(e.op, a);
    }
    case Expr::Kind::Range: return evalRange(e);
    case Expr::Kind::Matrix: return evalMatrix(e);
    case Expr::Kind::Call: {
        std::vector<Value> r = evalCall(e, 1);
        if (r.empty()) {
            const Expr& callee = *e.args[0];
            throw ShellError(callee.kind == Expr::Kind::Name ? fillText(gettext("%s returned no value"), {callee.text})
                                                             : gettext("The call returned no value"));
        }
        return std::move(r[0]);
    }
    case Expr::Kind::NamedArg: throw ShellError(gettext("A named argument is only valid in a call"));
    }
    throw ShellError(gettext("Cannot evaluate expression"));
}

// Unlike eval, this can return several values or none, and leaves it to the caller to decide
// whether none is an error.
std::vector<Value> Interpreter::evalMulti(const Expr& e, int nout) {
    if (e.kind == Expr::Kind::Call) return evalCall(e, nout);
    if (e.kind == Expr::Kind::Name) {
        const symbol::Symbol& sym = symbolFor(e.text, e.cache);
        // A variable hides a function of the same name, here and in evalName and evalCall.
        if (Value v = fromVariable(ctx_, sym); !v.empty()) {
            std::vector<Value> r;
            r.push_back(std::move(v));
            return r;
        }
        if (types::Function* f = findFunction(e.text, e.cache)) {
            std::vector<Value> args;
            return callFunction(f, args, nout);
        }
        throw ShellError(fillText(gettext("Undefined variable or function: %s"), {e.text}));
    }
    std::vector<Value> r;
    r.push_back(eval(e));
    return r;
}

Value Interpreter::evalName(const Expr& e) {
    const symbol::Symbol& sym = symbolFor(e.text, e.cache);
    if (Value v = fromVariable(ctx_, sym); !v.empty()) return v;
    if (types::Function* f = findFunction(e.text, e.cache)) {
        std::vector<Value> args;
        std::vector<Value> r = callFunction(f, args, 1);
        if (r.empty()) throw ShellError(fillText(gettext("%s returned no value"), {e.text}));
        return std::move(r[0]);
    }
    throw ShellError(fillText(gettext("Undefined variable or function: %s"), {e.text}));
}

std::vector<Value> Interpreter::evalArgs(const Expr& call, types::optional_list* opt, std::vector<Value>& optValues) {
    std::vector<Value> args;
    args.reserve(call.args.size() - 1);
    // Entry 0 is the callee, so arguments begin at 1.
    for (size_t i = 1; i < call.args.size(); ++i) {
        const Expr& a = *call.args[i];
        if (a.kind == Expr::Kind::NamedArg) {
            if (!opt)
                throw ShellError(
                    fillText(gettext("Named argument '%s' is only valid in a call of a callable value"), {a.text}));
            optValues.push_back(eval(*a.args[0]));
            // opt receives a bare pointer, so optValues must live until the call is over; that is
            // why the caller provides it.
            opt->emplace_back(wide(a.text), optValues.back().get());
            continue;
        }
        args.push_back(eval(a));
    }
    return args;
}

std::vector<Value> Interpreter::evalCall(const Expr& e, int nout) {
    const Expr& callee = *e.args[0];
    if (callee.kind == Expr::Kind::Name) {
        const symbol::Symbol& sym = symbolFor(callee.text, callee.cache);
        // Whether x(...) is an index or a call is decided here at run time: a variable of that
        // name is indexed, otherwise a function is called.
        if (InternalType* v = ctx_->get(sym)) {
            // Calling a callable value may change it (a kernel keeps its new
            // geometry): the variable gets its own copy first.
            if (v->isUserType() && static_cast<types::UserType*>(v)->hasInvokeOption())
                if (InternalType* own = ctx_->getForWrite(sym)) v = own;
            return indexValue(v, e, nout);
        }
        types::Function* f = findFunction(callee.text, callee.cache);
        if (!f) throw ShellError(fillText(gettext("Undefined variable or function: %s"), {callee.text}));
        std::vector<Value> optValues;
        std::vector<Value> args = evalArgs(e, nullptr, optValues);
        return callFunction(f, args, nout);
    }
    // Keeps an intermediate result alive while it is indexed, as in f(1)(2).
    Value base = eval(callee);
    InternalType* b = base.get();
    return indexValue(b, e, nout);
}

// Handles three kinds of base: a user type answers through its own invoke, a function value is
// called, and a host matrix is read through extractIndexed.
std::vector<Value> Interpreter::indexValue(InternalType* base, const Expr& call, int nout) {
    const int k = static_cast<int>(call.args.size()) - 1;
    std::vector<Value> result;
    if (base->isUserType()) {
        auto* u = static_cast<types::UserType*>(base);
        std::vector<Value> args, optValues;
        types::optional_list opt;
        const bool callable = u->hasInvokeOption();
        if (callable) {
            // A kernel writes the matrices it is given: a variable passed by
            // name that shares its matrix with another holder gets a copy of
            // its own first, all before any argument is taken, so k(b, b)
            // still passes one matrix twice.
            for (size_t i = 1; i < call.args.size(); ++i) {
                const Expr& a = *call.args[i];
                if (a.kind != Expr::Kind::Name) continue;
                const symbol::Symbol& sym = symbolFor(a.text, a.cache);
                InternalType* v = ctx_->get(sym);
                if (v && v->isUserType() && !static_cast<types::UserType*>(v)->hasInvokeOption() &&
                    !ctx_->getForWrite(sym))
                    throw ShellError(fillText(gettext("A value of type %s cannot be copied"), {num::typeName(v)}));
            }
            // For a callable the arguments are not positions in it, so there is no extent and '$'
            // goes in as the symbolic marker.
            dollar_.push_back({true, 0});
            struct Pop { std::vector<DollarFrame>& d; ~Pop() { d.pop_back(); } } pop{dollar_};
            args = evalArgs(call, &opt, optValues);
        } else {
            for (int p = 0; p < k; ++p) {
                const Expr& a = *call.args[p + 1];
                if (a.kind == Expr::Kind::NamedArg)
                    throw ShellError(fillText(gettext("Named argument '%s' in an index"), {a.text}));
                args.push_back(evalUserIndex(u, a, p, k));
            }
        }
        types::typed_list in, out;
        for (auto& a : args) in.push_back(a.get());
        bool ok = u->invoke(in, opt, nout, out);
        // Outputs are taken over before the result code is looked at, so that those of a failed
        // call are freed too.
        for (InternalType* o : out) result.push_back(Value::owned(o));
        if (!ok && callable) throw ShellError(fillText(gettext("Invalid index or arguments for a value of type %s"),
                                                       {num::typeName(base)}));
        if (!ok)
            throw ShellError(
                fillText(gettext("Indexed extraction is not supported by this type (%s) for these indices"),
                         {num::typeName(base)}));
        return result;
    }
    if (base->isFunction()) {
        std::vector<Value> optValues;
        std::vector<Value> args = evalArgs(call, nullptr, optValues);
        return callFunction(static_cast<types::Function*>(base), args, nout);
    }
    if (!base->isGenericType()) throw ShellError(fillText(gettext("A value of type %s cannot be indexed"),
                                                          {num::typeName(base)}));
    num::Dims d = num::dimsOf(base);
    std::vector<IndexList> idx;
    for (int p = 0; p < k; ++p) {
        const Expr& a = *call.args[p + 1];
        if (a.kind == Expr::Kind::NamedArg) throw ShellError(fillText(gettext("Named argument '%s' in an index"),
                                                                      {a.text}));
        int extent = indexExtent(d, p, k);
        if (a.kind == Expr::Kind::Colon) {
            types::Colon c;
            idx.push_back(makeIndex(&c, extent));
            continue;
        }
        dollar_.push_back({false, static_cast<double>(extent)});
        struct Pop { std::vector<DollarFrame>& d; ~Pop() { d.pop_back(); } } pop{dollar_};
        Value iv = eval(a);
        // A single real index into a real matrix of more than one element skips the index lists.
        // What the test below refuses takes the long way to its message: x(2.5) fails in
        // makeIndex, and x(20) on ten elements in extractIndexed.
        if (iv.isScalar() && k == 1 && isRealScalar(base) == false && base->isDouble() && !base->isComplex()) {
            // x(i): the fast path of scalar loops over a real vector
            double x = iv.scalarValue();
            auto* dv = static_cast<types::Double*>(base);
            // The range test comes first, so the cast to int is applied only to numbers that fit.
            if (x >= 1 && x <= dv->getSize() && x == static_cast<int>(x)) {
                result.push_back(Value::scalar(dv->get(static_cast<int>(x) - 1)));
                return result;
            }
        }
        idx.push_back(makeIndex(iv.get(), extent));
    }
    InternalType* r = extractIndexed(base, idx);
    // A real 1x1 result is unboxed and its box, which belongs to this function, is deleted.
    if (isRealScalar(r)) {
        result.push_back(Value::scalar(static_cast<types::Double*>(r)->get(0)));
        delete r;
    } else {
        result.push_back(Value::owned(r));
    }
    return result;
}

Value Interpreter::evalUserIndex(types::UserType* u, const Expr& a, int p, int k) {
    // '$' reaches the type as the last-index marker where the index is
    // arithmetic on '$'; inside ranges, brackets and calls it is the extent.
    const int extent = userIndexExtent(u, p, k);
    // With no defined extent the marker is the one thing that can be passed. Otherwise G($-1)
    // passes it too, while in G(2:$) the '$' is the plain row, column or element count.
    dollar_.push_back({extent < 0 || isDollarArithmetic(a), static_cast<double>(extent)});
    struct Pop { std::vector<DollarFrame>& d; ~Pop() { d.pop_back(); } } pop{dollar_};
    return eval(a);
}

Value Interpreter::evalRange(const Expr& e) {
    Value a = eval(*e.args[0]);
    Value b = eval(*e.args[1]);
    Value c;
    if (e.args.size() == 3) c = eval(*e.args[2]);
    const char* msg = gettext("Range bounds must be real scalars");
    double start = num::realScalar(a.get(), msg);
    double step = e.args.size() == 3 ? num::realScalar(b.get(), msg) : 1.0;
    double stop = num::realScalar((e.args.size() == 3 ? c : b).get(), msg);
    return Value::owned(makeRange(start, step, stop));
}

Value Interpreter::evalMatrix(const Expr& e) {
    if (e.rows.empty()) return Value::owned(num::emptyDouble());
    std::vector<std::vector<Value>> vals;
    bool allScalar = true;
    for (const auto& row : e.rows) {
        vals.emplace_back();
        for (const auto& x : row) {
            vals.back().push_back(eval(*x));
            if (!vals.back().back().isScalar()) allScalar = false;
        }
    }
    // Literals made of real scalars are filled in directly. Rows of unequal length are left to
    // concatenate.
    if (allScalar) {
        const int R = static_cast<int>(vals.size());
        const int C = static_cast<int>(vals[0].size());
        bool rect = true;
        for (const auto& r : vals) rect = rect && static_cast<int>(r.size()) == C;
        if (rect) {
            if (R == 1 && C == 1) return std::move(vals[0][0]);
            auto* m = new types::Double(R, C);
            // Elements are stored by column: [1, 2; 3, 4] has R = 2 and is laid out as 1, 3, 2, 4.
            for (int i = 0; i < R; ++i)
                for (int j = 0; j < C; ++j) m->get()[j * R + i] = vals[i][j].scalarValue();
            return Value::owned(m);
        }
    }
    // Holds bare pointers into vals, which therefore has to stay unchanged until concatenate
    // returns.
    std::vector<std::vector<InternalType*>> rows;
    for (auto& r : vals) {
        rows.emplace_back();
        for (auto& v : r) rows.back().push_back(v.get());
    }
    if (rows.size() == 1 && rows[0].size() == 1) {
        // [x] is x itself
        Value& only = vals[0][0];
        return only.isOwned() || only.isShared() ? std::move(only) : Value::owned(only.release());
    }
    return Value::owned(concatenate(rows));
}

// ---- calls

std::vector<Value> Interpreter::callFunction(types::Function* f, std::vector<Value>& args, int nout) {
    checkInterrupt();
    types::typed_list in, out;
    in.reserve(args.size());
    for (auto& a : args) in.push_back(a.get());
    std::vector<Value> result;
    auto collect = [&]() {
        for (InternalType* o : out) result.push_back(Value::owned(o));
        out.clear();
    };
    // Both classes are final: a type compare tells them apart at less cost
    // than a failing cast (module gateways are neither).
    const std::type_info& kind = typeid(*f);
    if (kind == typeid(BuiltinFunction)) {
        auto* b = static_cast<BuiltinFunction*>(f);
        try {
            // Called without the wrapper's call(), which would reduce a ShellError to its message
            // and number.
            b->fn()(*this, in, nout, out);
        } catch (...) {
            // Outputs made before the failure would leak if they were not taken over here.
            collect();
            throw;
        }
        collect();
        return result;
    }
    if (kind == typeid(UserFunction)) {
        auto* u = static_cast<UserFunction*>(f);
        // Arguments are bound to the parameters shared, not copied.
        std::vector<std::shared_ptr<InternalType>> shared;
        for (auto& a : args) shared.push_back(a.share());
        try {
            callUser(u->def(), shared, nout, out);
        } catch (...) {
            collect();
            throw;
        }
        collect();
        return result;
    }
    // Clears what an earlier call may have left, so that a failure below is not reported with an
    // old message.
    orvane::clearPendingError();
    types::optional_list opt;
    types::Callable::ReturnValue rv;
    try {
        // A gateway is asked for at least one output, even when the statement wants none.
        rv = f->call(in, opt, nout < 1 ? 1 : nout, out);
    } catch (const ::ast::InternalError& e) {
        collect();
        throw ShellError(narrow(e.getErrorMessage()), e.getErrorNumber());
    }
    collect();
    if (rv == types::Callable::Error) {
        // Outputs of a failed gateway are dropped. Its own message is used if it left one, else a
        // general one with its name.
        result.clear();
        if (auto pending = orvane::takePendingError()) throw ShellError(narrow(pending->message), pending->number);
        throw ShellError(fillText(gettext("%s: failed"), {narrow(f->getName())}));
    }
    return result;
}

// For host callers, which keep their arguments: the function may write its parameters, so it works
// on clones. The count is checked first, to avoid cloning for a call that is refused anyway.
void Interpreter::callUser(const ast::FunctionDef& def, types::typed_list& in, int nout, types::typed_list& out) {
    if (in.size() > def.params.size())
        throw ShellError(fillText(gettext("%s: Wrong number of input arguments: at most %d expected"),
                                  {def.name, std::to_string(def.params.size())}));
    if (nout > 1 && static_cast<size_t>(nout) > def.outs.size())
        throw ShellError(fillText(gettext("%s: Wrong number of output arguments: at most %d expected"),
                                  {def.name, std::to_string(def.outs.size())}));
    std::vector<std::shared_ptr<InternalType>> copies;
    for (InternalType* v : in) {
        InternalType* c = v->clone();
        if (!c) throw ShellError(fillText(gettext("A value of type %s cannot be copied"), {num::typeName(v)}));
        copies.push_back(symbol::Context::hold(c));
    }
    callUser(def, copies, nout, out);
}

// Takes over the argument pointers and leaves the vector's entries empty. Fewer arguments than
// parameters are accepted, and the remaining parameters are then not bound.
void Interpreter::callUser(const ast::FunctionDef& def, std::vector<std::shared_ptr<InternalType>>& in, int nout,
                           types::typed_list& out) {
    if (in.size() > def.params.size())
        throw ShellError(fillText(gettext("%s: Wrong number of input arguments: at most %d expected"),
                                  {def.name, std::to_string(def.params.size())}));
    // Asking for one output or none passes even for a function that declares no outputs.
    if (nout > 1 && static_cast<size_t>(nout) > def.outs.size())
        throw ShellError(fillText(gettext("%s: Wrong number of output arguments: at most %d expected"),
                                  {def.name, std::to_string(def.outs.size())}));
    if (callDepth_ >= kMaxCallDepth || stackNearlyExhausted())
        throw DepthExceeded(gettext_noop("Maximum recursion depth exceeded"));
    Restore<int> depth(callDepth_, callDepth_ + 1);
    // The body starts outside any loop, whatever loop the call itself stands in.
    Restore<int> loops(loopDepth_, 0);
    // Errors in the body are placed in the file that defined the function, not in that of the
    // caller.
    Restore<const std::string*> file(currentFile_, &def.file);
    Restore<std::string> function(currentFunction_, def.name);
    // Declared after the other guards, so the scope ends first, while they still hold the
    // function's state.
    ScopeGuard scope(ctx_);
    for (size_t i = 0; i < in.size(); ++i) ctx_->put(symbol::Symbol(wide(def.params[i])), std::move(in[i]));
    try {
        // The returned flow is dropped, so a return ends this body and not the caller's block.
        execBlock(def.body);
    } catch (ShellError& e) {
        e.leaveFunction(def.name);
        throw;
    }
    const size_t want = nout < 1 ? 1 : static_cast<size_t>(nout);
    for (size_t i = 0; i < want && i < def.outs.size(); ++i) {
        // The scope ends here, so its values move out without a copy (unless
        // still shared with a caller's variable).
        InternalType* v = ctx_->take(symbol::Symbol(wide(def.outs[i])));
        if (!v) {
            // A single output that was not set means the function returns nothing, which is fine
            // for a call used as a statement; an expression that needs the value reports it. When
            // several outputs are requested, each must be set.
            if (i == 0 && nout <= 1) break;
            throw ShellError(fillText(gettext("%s: output '%s' is not set"), {def.name, def.outs[i]}));
        }
        out.push_back(v);
    }
}

}  // namespace zelvan
