// Tokens of a preprocessed C++ translation unit, with the file and line
// each comes from (read from the line markers).
#ifndef ZELVAN_SHELL_KERNEL_SPLIT_TOKENS_HXX
#define ZELVAN_SHELL_KERNEL_SPLIT_TOKENS_HXX

#include <cstddef>
#include <string>
#include <vector>

namespace zelvan {
namespace kernel_split {

enum class TokenKind { identifier, number, literal, punctuator };

struct Token {
    TokenKind kind;
    std::size_t offset;  // in the text
    std::size_t length;
    unsigned line;
    unsigned file;  // index into TokenList::files
};

struct TokenList {
    std::vector<Token> tokens;
    std::vector<std::string> files;  // as the markers write them, quotes included
};

TokenList tokenize(const std::string& text);

}  // namespace kernel_split
}  // namespace zelvan

#endif
