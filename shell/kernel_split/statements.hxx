// Statements of a kernel body, as far as splitting at barriers needs them.
#ifndef ZELVAN_SHELL_KERNEL_SPLIT_STATEMENTS_HXX
#define ZELVAN_SHELL_KERNEL_SPLIT_STATEMENTS_HXX

#include <cstddef>
#include <string>
#include <vector>

#include "kernel_split/tokens.hxx"

namespace zelvan {
namespace kernel_split {

// Thrown for a kernel the rewriting leaves as it is.
struct Unsplittable {};

struct Statement {
    enum class Kind {
        compound,
        ifElse,      // kids: then [, else]
        forLoop,     // kids: body; init, condition and step ranges
        whileLoop,   // kids: body
        doLoop,      // kids: body
        otherLoop,   // range for; kids: body
        switchBlock, // kids: body
        barrier,     // __syncthreads();
        simple,      // a declaration or an expression statement
        returns,
        breaks,
        continues,
        label,       // case X:, default:, name:
        other        // try, asm...
    };
    Kind kind = Kind::simple;
    std::size_t begin = 0;  // tokens [begin, end)
    std::size_t end = 0;
    bool hasBarrier = false;
    bool constexprIf = false;
    std::size_t initBegin = 0, initEnd = 0;  // for: without the ';'
    std::size_t condBegin = 0, condEnd = 0;  // inside the parentheses
    std::size_t stepBegin = 0, stepEnd = 0;
    std::vector<Statement> kids;
};

class TokenText {
public:
    TokenText(const std::string& text, const TokenList& list) : text_(text), list_(list) {}
    std::string word(std::size_t i) const
    {
        const Token& t = list_.tokens[i];
        return text_.substr(t.offset, t.length);
    }
    bool is(std::size_t i, const char* w) const
    {
        const Token& t = list_.tokens[i];
        return text_.compare(t.offset, t.length, w) == 0;
    }
    bool identifier(std::size_t i) const { return list_.tokens[i].kind == TokenKind::identifier; }
    const Token& token(std::size_t i) const { return list_.tokens[i]; }
    std::size_t size() const { return list_.tokens.size(); }
    const TokenList& list() const { return list_; }

    // The index of the bracket closing the one at open.
    std::size_t closing(std::size_t open, std::size_t limit) const;

private:
    const std::string& text_;
    const TokenList& list_;
};

bool keyword(const std::string& word);

// Parses the compound statement whose '{' is at open.
Statement parseBody(const TokenText& tokens, std::size_t open);

}  // namespace kernel_split
}  // namespace zelvan

#endif
