// Recursive-descent parser of the shell language.
#ifndef ZELVAN_SHELL_PARSER_HXX
#define ZELVAN_SHELL_PARSER_HXX

#include <string>

#include "syntax/ast.hxx"
#include "syntax/syntax_error.hxx"

namespace zelvan {

// Parses a whole program; functions defined in it keep `file` for messages.
// Throws SyntaxError (incomplete() when a block, bracket or parenthesis is
// still open at the end of the input).
ast::Block parseProgram(const std::string& source, const std::string& file = std::string());

}  // namespace zelvan

#endif
