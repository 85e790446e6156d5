// Lexer: turns source text into tokens. Inside brackets, blanks between two
// values become commas and newlines become semicolons.
#ifndef ZELVAN_SHELL_LEXER_HXX
#define ZELVAN_SHELL_LEXER_HXX

#include <string>
#include <vector>

#include "syntax/syntax_error.hxx"
#include "syntax/token.hxx"

namespace zelvan {

// Throws SyntaxError on a bad character or an unterminated string; the error
// is marked incomplete when more input could complete it (a "..." at the end).
std::vector<Token> tokenize(const std::string& source);

}  // namespace zelvan

#endif
