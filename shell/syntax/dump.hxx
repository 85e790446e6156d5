// Prefix-form text of a syntax tree, used to check the parser's structure.
#ifndef ZELVAN_SHELL_DUMP_HXX
#define ZELVAN_SHELL_DUMP_HXX

#include <string>

#include "syntax/ast.hxx"

namespace zelvan::ast {

std::string dump(const Expr& e);
std::string dump(const Block& b);

}  // namespace zelvan::ast

#endif
