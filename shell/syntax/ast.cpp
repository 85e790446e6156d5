/*
 * Frees expression trees of any depth with a work list on the heap instead of nested destructor
 * calls.
 */
#include "syntax/ast.hxx"

#include <utility>

namespace zelvan::ast {

namespace {

void detachChildren(Expr& e, std::vector<ExprPtr>& pending)
{
    for (ExprPtr& a : e.args)
        if (a) pending.push_back(std::move(a));
    for (auto& row : e.rows)
        for (ExprPtr& a : row)
            if (a) pending.push_back(std::move(a));
    e.args.clear();
    e.rows.clear();
}

}  // namespace

Expr::~Expr()
{
    std::vector<ExprPtr> pending;
    detachChildren(*this, pending);
    while (!pending.empty()) {
        ExprPtr node = std::move(pending.back());
        pending.pop_back();
        // Emptied here, node has no children left when its own destructor runs, so that call does
        // not recurse.
        detachChildren(*node, pending);
    }
}

}  // namespace zelvan::ast
