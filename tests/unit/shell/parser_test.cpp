// Structure of parsed programs: precedence, brackets, statements, errors.
#include <gtest/gtest.h>

#include "syntax/dump.hxx"
#include "syntax/lexer.hxx"
#include "syntax/parser.hxx"

namespace zelvan {
namespace {

// The tree is the exact text that ast::dump gives for the source, so spacing, brackets and
// semicolons in it all count.
struct Case {
    const char* source;
    const char* tree;
};

// GoogleTest finds this overload through the namespace of Case and prints the source for a
// parameter instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.source; }

class ParseTree : public ::testing::TestWithParam<Case> {};

// A source that the parser rejects also fails here, because the SyntaxError leaves the test body
// uncaught.
TEST_P(ParseTree, MatchesExpected) {
    const Case& c = GetParam();
    EXPECT_EQ(ast::dump(parseProgram(c.source)), c.tree) << "source: " << c.source;
}

// Trees are in prefix form, so the nesting shows what binds first. Powers group to the left, 2 ^ 3
// ^ 2 being (2 ^ 3) ^ 2 = 64 and not 2 ^ 9 = 512, and bind tighter than a sign before them, yet a
// signed exponent is accepted. A range binds looser than + and tighter than <.
INSTANTIATE_TEST_SUITE_P(Expressions, ParseTree, ::testing::Values(
    Case{"1 + 2 * 3", "(+ 1 (* 2 3))"},
    Case{"1 - 2 - 3", "(- (- 1 2) 3)"},
    Case{"-2 ^ 2", "(- (^ 2 2))"},
    Case{"2 ^ -1", "(^ 2 (- 1))"},
    Case{"2 ^ 3 ^ 2", "(^ (^ 2 3) 2)"},
    Case{"-a * b", "(* (- a) b)"},
    Case{"a | b & c == d", "(| a (& b (== c d)))"},
    Case{"1:n+1", "(range 1 (+ n 1))"},
    Case{"a < 1:3", "(< a (range 1 3))"},
    Case{"0:0.5:2", "(range 0 0.5 2)"},
    Case{"a' * b.'", "(* (post' a) (post.' b))"},
    Case{"x(1)' ", "(post' (call x 1))"},
    Case{"2.*x + 3.^y", "(+ (.* 2 x) (.^ 3 y))"},
    Case{"1e-3 + .5 + 6.02E23 + 2i + 1.5e3i", "(+ (+ (+ (+ 0.001 0.5) 6.02e+23) 2i) 1500i)"},
    Case{"1e400 + 1e-400 + 2. + 0.1", "(+ (+ (+ inf 0) 2) 0.1)"},
    Case{"a ~= b != c", "(~= (~= a b) c)"},
    Case{"~a + !b", "(+ (~ a) (~ b))"},
    Case{"a \\ b ./ c .\\ d", "(.\\ (./ (\\ a b) c) d)"},
    Case{"x(:, $-1)", "(call x : (- $ 1))"},
    Case{"x($)", "(call x $)"},
    Case{"k(a, grid = [1 1], block = b)", "(call k a (grid= [1, 1]) (block= b))"},
    Case{"\"say \"\"hi\"\"\"", "\"say \"hi\"\""},
    Case{"%_gpuBuild(f)", "(call %_gpuBuild f)"},
    Case{"f(1)(2)", "(call (call f 1) 2)"}));

// Blanks separate elements inside brackets: [1 -2] has two elements, but [1 - 2] is one difference
// because the minus has a blank on both sides. A blank before a parenthesis likewise starts a new
// element, while blanks inside a call's parentheses do not split it. A newline ends a row, and one
// before the closing bracket adds no empty row.
INSTANTIATE_TEST_SUITE_P(Matrices, ParseTree, ::testing::Values(
    Case{"[]", "[]"},
    Case{"[1 -2]", "[1, (- 2)]"},
    Case{"[1 - 2]", "[(- 1 2)]"},
    Case{"[1 , 2; 3 4]", "[1, 2; 3, 4]"},
    Case{"[a' b']", "[(post' a), (post' b)]"},
    Case{"[f(1, 2) 3]", "[(call f 1 2), 3]"},
    Case{"[1 2\n3 4\n]", "[1, 2; 3, 4]"},
    Case{"[\"a\", \"b\"; \"c\", \"d\"]", "[\"a\", \"b\"; \"c\", \"d\"]"},
    Case{"[1, ...\n 2]", "[1, 2]"},
    Case{"[a (1)]", "[a, 1]"}));

// The dump keeps a statement's semicolon and drops commas and newlines, so "x = 1; y = 2, z" shows
// one semicolon. A function definition is dumped with a semicolon even where the source has none.
// A bracketed list is a list of targets only when an assignment follows; alone it is a matrix.
INSTANTIATE_TEST_SUITE_P(Statements, ParseTree, ::testing::Values(
    Case{"x = 1; y = 2, z", "(= x 1); (= y 2) z"},
    Case{"x(2, :) = 5", "(= (index x 2 :) 5)"},
    Case{"[a, b] = f(1);", "(= [a b] (call f 1));"},
    Case{"[a b] = size(x)", "(= [a b] (call size x))"},
    Case{"[~, i] = max(v)", "(= [~ i] (call max v))"},
    Case{"[a, b]", "[a, b]"},
    Case{"if a, b, elseif c, d, else e, end", "(if a {b} c {d} else {e})"},
    Case{"if x disp(1) end", "(if x {(call disp 1)})"},
    Case{"for k = 1:3\n s = s + k;\nend", "(for k (range 1 3) {(= s (+ s k));})"},
    Case{"for (k = v) end", "(for k v {})"},
    Case{"while i < 3, i = i + 1; if i == 2, break; end, continue, end",
         "(while (< i 3) {(= i (+ i 1)); (if (== i 2) {(break);}) (continue)})"},
    Case{"try\n error(\"x\")\ncatch\n m = lasterror();\nend", "(try {(call error \"x\")} {(= m (call lasterror));})"},
    Case{"function [r1, r2] = f(a, b)\n r1 = a; r2 = b; return\nend",
         "(function [r1 r2] f (a b) {(= r1 a); (= r2 b); (return)});"},
    Case{"function g\nend", "(function [] g () {});"},
    Case{"function y = h(x), y = x; end", "(function [y] h (x) {(= y x);});"},
    Case{"clear x y", "(command clear x y)"},
    Case{"help gpuAdd;", "(command help gpuAdd);"},
    Case{"format long 0.1 3", "(command format long 0.1 3)"},
    Case{"exit 4", "(command exit 4)"},
    Case{"x = 1 // comment\n# other\ny = 2", "(= x 1) (= y 2)"},
    Case{"x = 1 + ...\n 2", "(= x (+ 1 2))"},
    Case{"a = b == c", "(= a (== b c))"},
    Case{"\xEF\xBB\xBFx = 1\ny = 2", "(= x 1) (= y 2)"}));

// The incomplete flag tells input that further lines could finish from input that is wrong as it
// stands. The message alone does not decide it: "f(1," and "x = " both report an unexpected end,
// but only the open bracket counts as incomplete.
struct BadCase {
    const char* source;
    const char* message;
    bool incomplete;
};

void PrintTo(const BadCase& c, std::ostream* os) { *os << c.source; }

class ParseError : public ::testing::TestWithParam<BadCase> {};

TEST_P(ParseError, ReportsMessage) {
    const BadCase& c = GetParam();
    try {
        parseProgram(c.source);
        // FAIL returns from the test function and throws nothing, so the handler below does not
        // see it.
        FAIL() << "no error for: " << c.source;
    } catch (const SyntaxError& e) {
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        EXPECT_EQ(std::string(e.what()), c.message) << "source: " << c.source;
        EXPECT_EQ(e.incomplete(), c.incomplete) << "source: " << c.source;
    }
}

// Some literals are split, as in "\xFF" "1", because a hex escape takes in every hex digit that
// follows it. A byte order mark is an error here, after other text, though the statement cases
// accept it at the start.
INSTANTIATE_TEST_SUITE_P(Errors, ParseError, ::testing::Values(
    BadCase{"if x\n y = 1", "Syntax error: 'end' expected (for the 'if' of line 1)", true},
    BadCase{"x = 1\nwhile x\n  for k = 1:2\n  end\n", "Syntax error: 'end' expected (for the 'while' of line 2)", true},
    BadCase{"f(1,", "Syntax error: unexpected end of input", true},
    BadCase{"[1 2", "Syntax error: ']' expected", true},
    BadCase{"x = 1 + ...", "Syntax error: input ends after '...'", true},
    BadCase{"x = ", "Syntax error: unexpected end of input", false},
    BadCase{"x = 'a'", "Syntax error: unexpected ''' (strings use double quotes)", false},
    BadCase{"x = \"abc", "Syntax error: unterminated string", false},
    BadCase{"end", "Syntax error: unexpected 'end'", false},
    BadCase{"x = 3 4", "Syntax error: unexpected number", false},
    BadCase{"1 + 2 = 3", "Syntax error: invalid assignment target", false},
    BadCase{"x = 1 @ 2", "Syntax error: unexpected character '@'", false},
    BadCase{"x = 2 \xC3\x97 3", "Syntax error: unexpected character '\xC3\x97'", false},
    BadCase{"s = \xE2\x80\x9C" "ab\xE2\x80\x9D", "Syntax error: unexpected character '\xE2\x80\x9C'", false},
    BadCase{"x = 1\x01", "Syntax error: unexpected character '\\x01'", false},
    BadCase{"x = \xFF" "1", "Syntax error: unexpected character '\\xFF'", false},
    BadCase{"x = 1 \xEF\xBB\xBF", "Syntax error: unexpected character '\xEF\xBB\xBF'", false},
    BadCase{"x = 12abc", "Syntax error: malformed number", false},
    BadCase{"f(1,)", "Syntax error: unexpected ')'", false}));

TEST(ParseLines, StatementsAndErrorsCarryTheirLine) {
    ast::Block b = parseProgram("x = 1\n\n  y = [1\n 2]\nz = 3 ...\n + 4\nw");
    // The size is asserted first because the lines below index the block.
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[0]->line, 1);
    EXPECT_EQ(b[1]->line, 3);
    EXPECT_EQ(b[2]->line, 5);
    EXPECT_EQ(b[3]->line, 7);
    try {
        parseProgram("a = 1\nb = 2\nc = )");
        FAIL();
    } catch (const SyntaxError& e) {
        EXPECT_EQ(e.line(), 3);
    }
}

TEST(ParseLimits, DeepNestingIsAnErrorNotACrash) {
    std::string deep(100000, '(');
    EXPECT_THROW(parseProgram(deep), SyntaxError);
    // With the final 1 this chain of signs is well formed, so only a limit on depth can make it a
    // SyntaxError.
    std::string unary(100000, '-');
    EXPECT_THROW(parseProgram(unary + "1"), SyntaxError);
}

}  // namespace
}  // namespace zelvan
