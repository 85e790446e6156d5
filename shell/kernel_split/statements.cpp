// A statement parser for kernel bodies: brackets, control statements and
// statement ends; expressions and declarations stay token ranges.
#include "kernel_split/statements.hxx"

#include <set>

namespace zelvan {
namespace kernel_split {

// Turns the tokens of a kernel body into a tree of Statement nodes by recursive descent. parseBody
// finds the body's closing brace and starts a Parser on the opening one; statement() picks a kind
// from the first token, recurses for nested statements, and the end of each node tells its caller
// where to go on. TokenText::closing matches brackets for it, and hasBarrier travels from the
// barrier statements up to the root. A shape the parser does not accept throws Unsplittable, so no
// partial tree is returned. keyword() keeps a reserved word before ':' from passing for a goto
// label.
bool keyword(const std::string& word)
{
    static const std::set<std::string> words = {
        "alignas", "alignof", "asm", "auto", "bool", "break", "case", "catch", "char", "char16_t", "char32_t",
        "class", "const", "constexpr", "const_cast", "continue", "decltype", "default", "delete", "do", "double",
        "dynamic_cast", "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
        "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "nullptr", "operator",
        "private", "protected", "public", "register", "reinterpret_cast", "return", "short", "signed", "sizeof",
        "static", "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
        "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using", "virtual", "void",
        "volatile", "wchar_t", "while", "__attribute__", "__asm__", "__extension__", "__restrict__",
        "__restrict", "co_await", "co_return", "co_yield", "requires", "concept"};
    return words.count(word) != 0;
}

// The stack holds the closers still awaited, innermost last: for ( a [ 1 ] ) it grows to ) ] and
// empties at the final ), whose index is returned. The token at open must be an opening bracket,
// and limit is exclusive.
std::size_t TokenText::closing(std::size_t open, std::size_t limit) const
{
    std::vector<char> stack;
    for (std::size_t i = open; i < limit; ++i) {
        if (list_.tokens[i].kind != TokenKind::punctuator || list_.tokens[i].length != 1) continue;
        const char c = text_[list_.tokens[i].offset];
        if (c == '(' || c == '[' || c == '{') {
            stack.push_back(c == '(' ? ')' : c == '[' ? ']' : '}');
        } else if (c == ')' || c == ']' || c == '}') {
            // An empty stack here means the scan began on a closer; a differing top means crossed
            // brackets such as ( ].
            if (stack.empty() || stack.back() != c) throw Unsplittable{};
            stack.pop_back();
            if (stack.empty()) return i;
        }
    }
    throw Unsplittable{};
}

namespace {

using Kind = Statement::Kind;

class Parser {
public:
    Parser(const TokenText& tokens, std::size_t limit) : t_(tokens), limit_(limit) {}

    Statement statement(std::size_t i)
    {
        // The limit is tested before a token is read, as is() indexes the list unchecked. The
        // depth test comes before the count goes up, so 256 nested calls are allowed and the next
        // one throws.
        if (i >= limit_ || depth_ >= kMaxDepth) throw Unsplittable{};
        const DepthGuard guard(depth_);
        Statement s;
        s.begin = i;
        if (t_.is(i, "{")) {
            s.kind = Kind::compound;
            const std::size_t close = t_.closing(i, limit_);
            // The header has no step because each kid's end is the next kid's begin. With the
            // brace at 10, { a; b; } gives the kids [11, 13) and [13, 15) and the end 16.
            for (std::size_t k = i + 1; k < close;) {
                s.kids.push_back(statement(k));
                k = s.kids.back().end;
            }
            s.end = close + 1;
        } else if (t_.is(i, "if")) {
            s.kind = Kind::ifElse;
            std::size_t k = i + 1;
            if (t_.is(k, "constexpr")) {
                s.constexprIf = true;
                ++k;
            }
            k = condition(s, k);
            s.kids.push_back(statement(k));
            k = s.kids.back().end;
            // An inner if takes the else first, which binds it to the nearest if as C++ does. An
            // else if becomes a nested ifElse in the second kid, so each link of a chain costs one
            // level of depth.
            if (k < limit_ && t_.is(k, "else")) {
                s.kids.push_back(statement(k + 1));
                k = s.kids.back().end;
            }
            s.end = k;
        } else if (t_.is(i, "for")) {
            expect(i + 1, "(");
            const std::size_t close = t_.closing(i + 1, limit_);
            std::size_t semicolons[2] = {0, 0};
            int found = 0;
            for (std::size_t k = i + 2; k < close; ++k) {
                // Brackets are jumped over so that a ';' in a lambda body is not counted. In for
                // (i = 0; i < n; f(i)) with for at 0, the two found are 5 and 9: init [2, 5),
                // condition [6, 9), step [10, 14).
                if (t_.is(k, "(") || t_.is(k, "[") || t_.is(k, "{")) {
                    k = t_.closing(k, close);
                } else if (t_.is(k, ";")) {
                    if (found == 2) throw Unsplittable{};
                    semicolons[found++] = k;
                }
            }
            if (found == 2) {
                s.kind = Kind::forLoop;
                s.initBegin = i + 2;
                s.initEnd = semicolons[0];
                s.condBegin = semicolons[0] + 1;
                s.condEnd = semicolons[1];
                s.stepBegin = semicolons[1] + 1;
                s.stepEnd = close;
            } else {
                // With fewer than two semicolons it is a range for, and the header ranges stay
                // empty.
                s.kind = Kind::otherLoop;
            }
            s.kids.push_back(statement(close + 1));
            s.end = s.kids.back().end;
        } else if (t_.is(i, "while")) {
            s.kind = Kind::whileLoop;
            s.kids.push_back(statement(condition(s, i + 1)));
            s.end = s.kids.back().end;
        } else if (t_.is(i, "do")) {
            s.kind = Kind::doLoop;
            s.kids.push_back(statement(i + 1));
            std::size_t k = s.kids.back().end;
            expect(k, "while");
            k = condition(s, k + 1);
            expect(k, ";");
            s.end = k + 1;
        } else if (t_.is(i, "switch")) {
            s.kind = Kind::switchBlock;
            s.kids.push_back(statement(condition(s, i + 1)));
            s.end = s.kids.back().end;
        } else if (t_.is(i, "return")) {
            s.kind = Kind::returns;
            s.end = endOf(i) + 1;
            if (s.end != i + 2) throw Unsplittable{};  // a void kernel returns nothing
        } else if (t_.is(i, "break") || t_.is(i, "continue")) {
            s.kind = t_.is(i, "break") ? Kind::breaks : Kind::continues;
            expect(i + 1, ";");
            s.end = i + 2;
        } else if (t_.is(i, "case") || t_.is(i, "default") ||
                   (t_.identifier(i) && !keyword(t_.word(i)) && i + 1 < limit_ && t_.is(i + 1, ":"))) {
            // The node stops after the ':', so in a compound the labelled statement becomes the
            // next sibling, not a kid.
            s.kind = Kind::label;
            std::size_t k = i + 1;
            while (k < limit_ && !t_.is(k, ":")) {
                // Skipping brackets keeps the inner ':' of case f(a ? 1 : 2): from ending the
                // label early.
                if (t_.is(k, "(") || t_.is(k, "[") || t_.is(k, "{")) k = t_.closing(k, limit_);
                ++k;
            }
            if (k >= limit_) throw Unsplittable{};
            s.end = k + 1;
        } else if (t_.is(i, "try") || t_.is(i, "goto") || t_.is(i, "catch")) {
            throw Unsplittable{};
        } else if (t_.is(i, "__syncthreads") && i + 3 < limit_ && t_.is(i + 1, "(") && t_.is(i + 2, ")") &&
                   t_.is(i + 3, ";")) {
            // Only these exact four tokens make a barrier; a statement that starts with
            // __syncthreads in another form falls to the simple case and throws there.
            s.kind = Kind::barrier;
            s.hasBarrier = true;
            s.end = i + 4;
        } else {
            s.kind = Kind::simple;
            s.end = endOf(i) + 1;
            for (std::size_t k = s.begin; k < s.end; ++k) {
                if (t_.is(k, "__syncthreads")) throw Unsplittable{};  // a barrier inside an expression
            }
        }
        // The kids are complete by now, so one OR per level carries a barrier from any depth up to
        // the root.
        for (const Statement& kid : s.kids) s.hasBarrier = s.hasBarrier || kid.hasBarrier;
        if (s.condEnd > s.condBegin) {
            for (std::size_t k = s.condBegin; k < s.condEnd; ++k) {
                if (t_.is(k, "__syncthreads")) throw Unsplittable{};
            }
        }
        return s;
    }

private:
    void expect(std::size_t i, const char* word) const
    {
        if (i >= limit_ || !t_.is(i, word)) throw Unsplittable{};
    }

    // ( condition ): recorded; returns the index after ')'.
    std::size_t condition(Statement& s, std::size_t open)
    {
        expect(open, "(");
        const std::size_t close = t_.closing(open, limit_);
        s.condBegin = open + 1;
        s.condEnd = close;
        return close + 1;
    }

    // The ';' ending the statement starting at i.
    std::size_t endOf(std::size_t i) const
    {
        for (std::size_t k = i; k < limit_; ++k) {
            if (t_.is(k, ";")) return k;
            // Jumping to the closer passes the inner ';' of struct { int a; } s; and of lambda
            // bodies. A stray closer means the enclosing bracket ended before the statement did.
            if (t_.is(k, "(") || t_.is(k, "[") || t_.is(k, "{")) k = t_.closing(k, limit_);
            else if (t_.is(k, ")") || t_.is(k, "]") || t_.is(k, "}")) throw Unsplittable{};
        }
        throw Unsplittable{};
    }

    // Statements nested deeper than this leave the kernel as it is: the
    // parser and the passes over its tree recurse once per level, and a
    // hostile source must not exhaust the shell's stack.
    static constexpr int kMaxDepth = 256;

    // Counts down on a throw as well as on a return; copying is deleted because a second
    // destructor would count down twice.
    struct DepthGuard {
        explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
        ~DepthGuard() { --depth_; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
        int& depth_;
    };

    const TokenText& t_;
    std::size_t limit_;
    int depth_ = 0;
};

}  // namespace

Statement parseBody(const TokenText& tokens, std::size_t open)
{
    const std::size_t close = tokens.closing(open, tokens.size());
    // The limit lies one past the brace, so that the root compound can read its own closer but
    // nothing after it.
    Parser parser(tokens, close + 1);
    return parser.statement(open);
}

}  // namespace kernel_split
}  // namespace zelvan
