#include "syntax/parser.hxx"

#include <charconv>
#include <set>

#include "syntax/lexer.hxx"
#include "text/fill_text.hxx"

namespace zelvan {

namespace ast {
const char* opText(Op op) {
    switch (op) {
    case Op::Add: return "+";
    case Op::Sub: return "-";
    case Op::Mul: return "*";
    case Op::Div: return "/";
    case Op::LDiv: return "\\";
    case Op::EMul: return ".*";
    case Op::EDiv: return "./";
    case Op::ELDiv: return ".\\";
    case Op::Pow: return "^";
    case Op::EPow: return ".^";
    case Op::Eq: return "==";
    case Op::Ne: return "~=";
    case Op::Lt: return "<";
    case Op::Le: return "<=";
    case Op::Gt: return ">";
    case Op::Ge: return ">=";
    case Op::And: return "&";
    case Op::Or: return "|";
    case Op::Neg: return "-";
    case Op::Plus: return "+";
    case Op::Not: return "~";
    case Op::CTranspose: return "'";
    case Op::Transpose: return ".'";
    }
    return "?";
}
}  // namespace ast

namespace {

using namespace ast;

const std::set<std::string>& keywords() {
    static const std::set<std::string> k = {
        "if", "elseif", "else", "end", "for", "while", "break", "continue", "try",
        "catch", "function", "return", "endif", "endfor", "endwhile", "endfunction"};
    return k;
}

bool isEndWord(const std::string& s) {
    return s == "end" || s == "endif" || s == "endfor" || s == "endwhile" || s == "endfunction";
}

constexpr int kMaxDepth = 200;

class Parser {
public:
    Parser(std::vector<Token> toks, std::string file) : t_(std::move(toks)), file_(std::move(file)) {}

    Block program() {
        Block b = block({});
        if (cur().kind != Tok::End) {
            const Token& k = cur();
            throw SyntaxError(fillText(gettext("Syntax error: unexpected %s"), {"'" + k.text + "'"}), k.line);
        }
        return b;
    }

private:
    const Token& cur() const { return t_[p_]; }
    Pos pos() const { return {cur().line, cur().col}; }
    const Token& at(size_t ahead) const {
        size_t i = p_ + ahead;
        return i < t_.size() ? t_[i] : t_.back();
    }
    bool is(Tok k) const { return cur().kind == k; }
    bool isWord(const char* w) const { return cur().kind == Tok::Ident && cur().text == w; }
    bool isKeyword() const { return cur().kind == Tok::Ident && keywords().count(cur().text) != 0; }
    void next() { if (p_ + 1 < t_.size()) ++p_; }

    [[noreturn]] void unexpected() const {
        const Token& k = cur();
        if (k.kind == Tok::End)
            throw SyntaxError(gettext("Syntax error: unexpected end of input"), k.line, open_ > 0);
        std::string what = k.kind == Tok::Ident ? "'" + k.text + "'" : tokenName(k.kind);
        throw SyntaxError(fillText(gettext("Syntax error: unexpected %s"), {what}), k.line);
    }
    void expect(Tok k) {
        if (!is(k)) {
            if (is(Tok::End))
                throw SyntaxError(fillText(gettext("Syntax error: %s expected"), {tokenName(k)}), cur().line, true);
            unexpected();
        }
        next();
    }
    std::string expectName() {
        if (!is(Tok::Ident) || isKeyword()) unexpected();
        std::string s = cur().text;
        next();
        return s;
    }

    struct DepthGuard {
        explicit DepthGuard(Parser& p) : p_(p) {
            if (++p_.depth_ > kMaxDepth)
                throw SyntaxError(gettext("Syntax error: nesting too deep"), p_.cur().line);
        }
        ~DepthGuard() { --p_.depth_; }
        Parser& p_;
    };
    // The block keywords still open, innermost last, for the message of a
    // missing 'end'.
    struct Opener {
        Opener(Parser& p, const char* word) : p_(p) { p_.openers_.push_back({word, p_.cur().line}); }
        ~Opener() { p_.openers_.pop_back(); }
        Parser& p_;
    };
    SyntaxError endExpected() const {
        if (openers_.empty()) return SyntaxError(fillText(gettext("Syntax error: %s expected"),
                                                          {"'end'"}), cur().line, true);
        return SyntaxError(fillText(gettext("Syntax error: %s expected (for the '%s' of line %d)"),
                                    {"'end'", openers_.back().first, std::to_string(openers_.back().second)}),
                           cur().line, true);
    }
    // Counts the constructs still open (blocks, brackets, parentheses).
    struct OpenGuard {
        explicit OpenGuard(Parser& p) : p_(p) { ++p_.open_; }
        ~OpenGuard() { --p_.open_; }
        Parser& p_;
    };

    bool atSeparator() const { return is(Tok::Newline) || is(Tok::Semicolon) || is(Tok::Comma); }
    void skipSeparators() { while (atSeparator()) next(); }

    // Statements until one of the closing words (or the end of input).
    Block block(const std::set<std::string>& closers) {
        DepthGuard guard(*this);
        std::unique_ptr<OpenGuard> open;
        if (!closers.empty()) open = std::make_unique<OpenGuard>(*this);
        Block b;
        while (true) {
            skipSeparators();
            if (is(Tok::End)) {
                if (!closers.empty()) throw endExpected();
                return b;
            }
            if (cur().kind == Tok::Ident) {
                const std::string& w = cur().text;
                if (closers.count(w) || (closers.count("end") && isEndWord(w))) return b;
                if (isEndWord(w) || w == "else" || w == "elseif" || w == "catch") unexpected();
            }
            b.push_back(statement());
        }
    }

    void endStatement(Stmt& s) {
        if (is(Tok::Semicolon)) {
            s.display = false;
            next();
        } else if (is(Tok::Comma) || is(Tok::Newline)) {
            next();
        } else if (is(Tok::End)) {
        } else if (cur().kind == Tok::Ident && keywords().count(cur().text)) {
            // a block word may follow on the same line: if x, y = 1 end
        } else {
            unexpected();
        }
    }

    void closeBlock() {
        if (!(cur().kind == Tok::Ident && isEndWord(cur().text))) {
            if (is(Tok::End)) throw endExpected();
            unexpected();
        }
        next();
    }

    StmtPtr statement() {
        int line = cur().line;
        const int col = cur().col;
        if (cur().kind == Tok::Ident) {
            const std::string& w = cur().text;
            if (w == "if") return ifStatement();
            if (w == "for") return forStatement();
            if (w == "while") return whileStatement();
            if (w == "try") return tryStatement();
            if (w == "function") return functionStatement();
            if (w == "break" || w == "continue" || w == "return") {
                auto s = std::make_unique<Stmt>(w == "break"      ? Stmt::Kind::Break
                                                : w == "continue" ? Stmt::Kind::Continue
                                                                  : Stmt::Kind::Return,
                                                line);
                next();
                endStatement(*s);
                return s;
            }
            if (isCommandSyntax()) return commandStatement();
        }
        // [a, b] = f(...)
        if (is(Tok::LBracket)) {
            size_t save = p_;
            if (auto s = tryMultiAssign()) return s;
            p_ = save;
        }
        ExprPtr e = expression();
        if (is(Tok::Assign)) {
            next();
            auto s = std::make_unique<Stmt>(Stmt::Kind::Assign, line);
            s->col = col;
            s->targets.push_back(toLValue(std::move(e)));
            s->expr = expression();
            endStatement(*s);
            return s;
        }
        if (const Op* op = compoundOp()) {
            // x op= e is x = x op (e); the target is read once more.
            const Op binaryOp = *op;
            next();
            auto s = std::make_unique<Stmt>(Stmt::Kind::Assign, line);
            s->col = col;
            s->targets.push_back(toLValue(copyOf(*e)));
            s->expr = binary(binaryOp, std::move(e), expression(), Pos{line, col});
            endStatement(*s);
            return s;
        }
        auto s = std::make_unique<Stmt>(Stmt::Kind::Expression, line);
        s->col = col;
        s->expr = std::move(e);
        endStatement(*s);
        return s;
    }

    const Op* compoundOp() const {
        static const Op add = Op::Add, sub = Op::Sub, mul = Op::Mul, div = Op::Div;
        switch (cur().kind) {
        case Tok::AddAssign: return &add;
        case Tok::SubAssign: return &sub;
        case Tok::MulAssign: return &mul;
        case Tok::DivAssign: return &div;
        default: return nullptr;
        }
    }

    static ExprPtr copyOf(const Expr& e) {
        auto c = std::make_unique<Expr>(e.kind, Pos{e.line, e.col});
        c->number = e.number;
        c->text = e.text;
        c->op = e.op;
        for (const ExprPtr& a : e.args) c->args.push_back(copyOf(*a));
        for (const auto& row : e.rows) {
            c->rows.emplace_back();
            for (const ExprPtr& a : row) c->rows.back().push_back(copyOf(*a));
        }
        return c;
    }

    // name word ... : words passed as strings (clear x, help gpuAdd).
    bool isCommandSyntax() const {
        if (keywords().count(cur().text)) return false;
        const Token& n = at(1);
        if (!n.spaceBefore) return false;
        // A number right after a name ("exit 4") is no expression either.
        if (n.kind != Tok::Ident && n.kind != Tok::String && n.kind != Tok::Number) return false;
        if (n.kind == Tok::Ident && keywords().count(n.text)) return false;
        const Token& n2 = at(2);
        return n2.kind != Tok::Assign && n2.kind != Tok::LParen;
    }

    StmtPtr commandStatement() {
        auto s = std::make_unique<Stmt>(Stmt::Kind::Command, cur().line);
        s->text = cur().text;
        next();
        while (is(Tok::Ident) || is(Tok::String) || is(Tok::Number)) {
            s->words.push_back(cur().kind == Tok::Number ? numberText(cur().number) : cur().text);
            next();
        }
        endStatement(*s);
        return s;
    }

    // A number word of a command ("format 5") as the user wrote it, in any locale.
    static std::string numberText(double v) {
        char buffer[32];
        std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v);
        return std::string(buffer, r.ptr);
    }

    StmtPtr tryMultiAssign() {
        int line = cur().line;
        next();  // [
        std::vector<LValue> targets;
        while (!is(Tok::RBracket)) {
            if (is(Tok::Comma)) {
                next();
                continue;
            }
            if (is(Tok::Not)) {
                next();
                LValue lv;
                lv.ignore = true;
                targets.push_back(std::move(lv));
                continue;
            }
            if (!is(Tok::Ident) || isKeyword()) return nullptr;
            ExprPtr e;
            try {
                e = postfix();
            } catch (const SyntaxError&) {
                return nullptr;
            }
            if (!isLValueShape(*e)) return nullptr;
            targets.push_back(toLValue(std::move(e)));
        }
        next();  // ]
        if (!is(Tok::Assign) || targets.empty()) return nullptr;
        next();
        auto s = std::make_unique<Stmt>(Stmt::Kind::MultiAssign, line);
        s->targets = std::move(targets);
        s->expr = expression();
        endStatement(*s);
        return s;
    }

    static bool isLValueShape(const Expr& e) {
        if (e.kind == Expr::Kind::Name) return true;
        return e.kind == Expr::Kind::Call && e.args[0]->kind == Expr::Kind::Name;
    }

    LValue toLValue(ExprPtr e) {
        if (!isLValueShape(*e))
            throw SyntaxError(gettext("Syntax error: invalid assignment target"), e->line);
        LValue lv;
        if (e->kind == Expr::Kind::Name) {
            lv.name = e->text;
        } else {
            lv.name = e->args[0]->text;
            lv.indexed = true;
            for (size_t i = 1; i < e->args.size(); ++i) {
                if (e->args[i]->kind == Expr::Kind::NamedArg)
                    throw SyntaxError(gettext("Syntax error: invalid assignment target"), e->line);
                lv.index.push_back(std::move(e->args[i]));
            }
        }
        return lv;
    }

    StmtPtr ifStatement() {
        auto s = std::make_unique<Stmt>(Stmt::Kind::If, cur().line);
        Opener opener(*this, "if");
        next();
        ExprPtr cond = expression();
        Block body = block({"elseif", "else", "end"});
        s->branches.emplace_back(std::move(cond), std::move(body));
        while (true) {
            if (isWord("elseif")) {
                next();
                ExprPtr c = expression();
                Block b = block({"elseif", "else", "end"});
                s->branches.emplace_back(std::move(c), std::move(b));
            } else if (isWord("else")) {
                next();
                s->elseBody = block({"end"});
            } else {
                break;
            }
        }
        closeBlock();
        endStatement(*s);
        return s;
    }

    StmtPtr forStatement() {
        auto s = std::make_unique<Stmt>(Stmt::Kind::For, cur().line);
        Opener opener(*this, "for");
        next();
        bool paren = false;
        if (is(Tok::LParen) && at(1).kind == Tok::Ident && at(2).kind == Tok::Assign) {
            paren = true;
            next();
        }
        s->text = expectName();
        expect(Tok::Assign);
        s->expr = expression();
        if (paren) expect(Tok::RParen);
        s->body = block({"end"});
        closeBlock();
        endStatement(*s);
        return s;
    }

    StmtPtr whileStatement() {
        auto s = std::make_unique<Stmt>(Stmt::Kind::While, cur().line);
        Opener opener(*this, "while");
        next();
        s->expr = expression();
        s->body = block({"end"});
        closeBlock();
        endStatement(*s);
        return s;
    }

    StmtPtr tryStatement() {
        auto s = std::make_unique<Stmt>(Stmt::Kind::Try, cur().line);
        Opener opener(*this, "try");
        next();
        s->body = block({"catch", "end"});
        if (isWord("catch")) {
            const int catchLine = cur().line;
            next();
            // catch e: a name alone on the catch line receives the message.
            if (is(Tok::Ident) && !isKeyword() && cur().line == catchLine &&
                (at(1).kind == Tok::Newline || at(1).kind == Tok::Semicolon || at(1).kind == Tok::Comma ||
                 at(1).kind == Tok::End)) {
                s->text = cur().text;
                next();
            }
            s->elseBody = block({"end"});
        }
        closeBlock();
        endStatement(*s);
        return s;
    }

    StmtPtr functionStatement() {
        auto s = std::make_unique<Stmt>(Stmt::Kind::Function, cur().line);
        Opener opener(*this, "function");
        auto f = std::make_shared<FunctionDef>();
        f->line = cur().line;
        f->file = file_;
        next();
        if (is(Tok::LBracket)) {
            next();
            while (!is(Tok::RBracket)) {
                if (is(Tok::Comma)) {
                    next();
                    continue;
                }
                f->outs.push_back(expectName());
            }
            next();
            expect(Tok::Assign);
            f->name = expectName();
        } else {
            std::string first = expectName();
            if (is(Tok::Assign)) {
                next();
                f->outs.push_back(first);
                f->name = expectName();
            } else {
                f->name = first;
            }
        }
        if (is(Tok::LParen)) {
            next();
            while (!is(Tok::RParen)) {
                f->params.push_back(expectName());
                if (is(Tok::Comma)) next();
                else if (!is(Tok::RParen)) unexpected();
            }
            next();
        }
        f->body = block({"end"});
        closeBlock();
        s->func = std::move(f);
        s->display = false;
        if (atSeparator()) next();
        return s;
    }

    // ---- expressions, lowest precedence first
    ExprPtr expression() {
        DepthGuard guard(*this);
        return orExpr();
    }

    ExprPtr binary(Op op, ExprPtr a, ExprPtr b, Pos at) {
        auto e = std::make_unique<Expr>(Expr::Kind::Binary, at);
        e->op = op;
        e->args.push_back(std::move(a));
        e->args.push_back(std::move(b));
        return e;
    }

    ExprPtr orExpr() {
        ExprPtr a = andExpr();
        while (is(Tok::Or)) {
            Pos l = pos();
            next();
            a = binary(Op::Or, std::move(a), andExpr(), l);
        }
        return a;
    }
    ExprPtr andExpr() {
        ExprPtr a = comparison();
        while (is(Tok::And)) {
            Pos l = pos();
            next();
            a = binary(Op::And, std::move(a), comparison(), l);
        }
        return a;
    }
    ExprPtr comparison() {
        ExprPtr a = range();
        while (true) {
            Op op;
            switch (cur().kind) {
            case Tok::Eq: op = Op::Eq; break;
            case Tok::Ne: op = Op::Ne; break;
            case Tok::Lt: op = Op::Lt; break;
            case Tok::Le: op = Op::Le; break;
            case Tok::Gt: op = Op::Gt; break;
            case Tok::Ge: op = Op::Ge; break;
            default: return a;
            }
            Pos l = pos();
            next();
            a = binary(op, std::move(a), range(), l);
        }
    }
    ExprPtr range() {
        ExprPtr a = additive();
        if (!is(Tok::Colon)) return a;
        Pos l = pos();
        auto e = std::make_unique<Expr>(Expr::Kind::Range, l);
        e->args.push_back(std::move(a));
        next();
        e->args.push_back(additive());
        if (is(Tok::Colon)) {
            next();
            e->args.push_back(additive());
        }
        return e;
    }
    ExprPtr additive() {
        ExprPtr a = multiplicative();
        while (is(Tok::Plus) || is(Tok::Minus)) {
            Op op = is(Tok::Plus) ? Op::Add : Op::Sub;
            Pos l = pos();
            next();
            a = binary(op, std::move(a), multiplicative(), l);
        }
        return a;
    }
    ExprPtr multiplicative() {
        ExprPtr a = unary();
        while (true) {
            Op op;
            switch (cur().kind) {
            case Tok::Star: op = Op::Mul; break;
            case Tok::Slash: op = Op::Div; break;
            case Tok::Backslash: op = Op::LDiv; break;
            case Tok::DotStar: op = Op::EMul; break;
            case Tok::DotSlash: op = Op::EDiv; break;
            case Tok::DotBackslash: op = Op::ELDiv; break;
            default: return a;
            }
            Pos l = pos();
            next();
            a = binary(op, std::move(a), unary(), l);
        }
    }
    ExprPtr unary() {
        if (is(Tok::Minus) || is(Tok::Plus) || is(Tok::Not)) {
            DepthGuard guard(*this);
            Op op = is(Tok::Minus) ? Op::Neg : is(Tok::Plus) ? Op::Plus : Op::Not;
            Pos l = pos();
            next();
            auto e = std::make_unique<Expr>(Expr::Kind::Unary, l);
            e->op = op;
            e->args.push_back(unary());
            return e;
        }
        return power();
    }
    ExprPtr power() {
        ExprPtr a = postfix();
        while (is(Tok::Caret) || is(Tok::DotCaret)) {
            Op op = is(Tok::Caret) ? Op::Pow : Op::EPow;
            Pos l = pos();
            next();
            a = binary(op, std::move(a), powerOperand(), l);
        }
        return a;
    }
    // The exponent may carry a sign: 2^-1.
    ExprPtr powerOperand() {
        if (is(Tok::Minus) || is(Tok::Plus) || is(Tok::Not)) {
            DepthGuard guard(*this);
            Op op = is(Tok::Minus) ? Op::Neg : is(Tok::Plus) ? Op::Plus : Op::Not;
            Pos l = pos();
            next();
            auto e = std::make_unique<Expr>(Expr::Kind::Unary, l);
            e->op = op;
            e->args.push_back(powerOperand());
            return e;
        }
        return postfix();
    }
    ExprPtr postfix() {
        ExprPtr a = primary();
        while (true) {
            if (is(Tok::Quote) || is(Tok::DotQuote)) {
                auto e = std::make_unique<Expr>(Expr::Kind::Postfix, pos());
                e->op = is(Tok::Quote) ? Op::CTranspose : Op::Transpose;
                next();
                e->args.push_back(std::move(a));
                a = std::move(e);
            } else if (is(Tok::LParen) && !(inMatrix_ > 0 && cur().spaceBefore)) {
                a = callArgs(std::move(a));
            } else {
                return a;
            }
        }
    }
    ExprPtr callArgs(ExprPtr callee) {
        DepthGuard guard(*this);
        OpenGuard open(*this);
        auto e = std::make_unique<Expr>(Expr::Kind::Call, Pos{callee->line, callee->col});
        e->args.push_back(std::move(callee));
        next();  // (
        int savedMatrix = inMatrix_;
        inMatrix_ = 0;
        ++inIndex_;
        struct Leave { int& n; ~Leave() { --n; } } leave{inIndex_};
        while (!is(Tok::RParen)) {
            if (is(Tok::Colon) && (at(1).kind == Tok::Comma || at(1).kind == Tok::RParen)) {
                e->args.push_back(std::make_unique<Expr>(Expr::Kind::Colon, pos()));
                next();
            } else if (is(Tok::Ident) && at(1).kind == Tok::Assign && !isKeyword()) {
                auto n = std::make_unique<Expr>(Expr::Kind::NamedArg, pos());
                n->text = cur().text;
                next();
                next();
                n->args.push_back(expression());
                e->args.push_back(std::move(n));
            } else {
                e->args.push_back(expression());
            }
            if (is(Tok::Comma)) {
                next();
                if (is(Tok::RParen)) unexpected();
            } else if (!is(Tok::RParen)) {
                if (is(Tok::End)) throw SyntaxError(fillText(gettext("Syntax error: %s expected"),
                                                             {"')'"}), cur().line, true);
                unexpected();
            }
        }
        next();
        inMatrix_ = savedMatrix;
        return e;
    }
    ExprPtr primary() {
        const Token& k = cur();
        Pos l{k.line, k.col};
        switch (k.kind) {
        case Tok::Number: {
            auto e = std::make_unique<Expr>(Expr::Kind::Number, l);
            e->number = k.number;
            next();
            return e;
        }
        case Tok::Imaginary: {
            auto e = std::make_unique<Expr>(Expr::Kind::Imaginary, l);
            e->number = k.number;
            next();
            return e;
        }
        case Tok::String: {
            auto e = std::make_unique<Expr>(Expr::Kind::String, l);
            e->text = k.text;
            next();
            return e;
        }
        case Tok::Ident: {
            if (k.text == "end" && inIndex_ > 0) {
                // x(end), x(end-1, :): inside an index, end is the last-index marker
                next();
                return std::make_unique<Expr>(Expr::Kind::Dollar, l);
            }
            if (isKeyword()) unexpected();
            auto e = std::make_unique<Expr>(Expr::Kind::Name, l);
            e->text = k.text;
            next();
            return e;
        }
        case Tok::Dollar:
            next();
            return std::make_unique<Expr>(Expr::Kind::Dollar, l);
        case Tok::LParen: {
            DepthGuard guard(*this);
            OpenGuard open(*this);
            next();
            int savedMatrix = inMatrix_;
            inMatrix_ = 0;
            ExprPtr e = expression();
            inMatrix_ = savedMatrix;
            expect(Tok::RParen);
            return e;
        }
        case Tok::LBracket:
            return matrix();
        default:
            unexpected();
        }
    }
    ExprPtr matrix() {
        DepthGuard guard(*this);
        OpenGuard open(*this);
        auto e = std::make_unique<Expr>(Expr::Kind::Matrix, pos());
        next();
        ++inMatrix_;
        std::vector<ExprPtr> row;
        while (true) {
            if (is(Tok::RBracket)) break;
            if (is(Tok::End)) throw SyntaxError(fillText(gettext("Syntax error: %s expected"),
                                                         {"']'"}), cur().line, true);
            if (is(Tok::Semicolon) || is(Tok::Newline)) {
                if (!row.empty()) e->rows.push_back(std::move(row));
                row.clear();
                next();
                continue;
            }
            if (is(Tok::Comma)) {
                next();
                continue;
            }
            row.push_back(expression());
            if (!(is(Tok::Comma) || is(Tok::Semicolon) || is(Tok::Newline) || is(Tok::RBracket))) {
                if (is(Tok::End)) throw SyntaxError(fillText(gettext("Syntax error: %s expected"),
                                                             {"']'"}), cur().line, true);
                unexpected();
            }
        }
        if (!row.empty()) e->rows.push_back(std::move(row));
        --inMatrix_;
        next();
        return e;
    }

    std::vector<Token> t_;
    std::string file_;
    size_t p_ = 0;
    int depth_ = 0;
    std::vector<std::pair<const char*, int>> openers_;
    int open_ = 0;
    int inMatrix_ = 0;
    int inIndex_ = 0;  // open parentheses of calls and indices
};

}  // namespace

ast::Block parseProgram(const std::string& source, const std::string& file) {
    return Parser(tokenize(source), file).program();
}

}  // namespace zelvan
