/*
 * Turns a syntax tree into one line of text with explicit grouping, so that the shape the parser
 * gave it can be read or compared. The Block form writes statements and calls the Expr form for
 * the expressions in them, and both recurse into nested nodes. Child pointers are followed without
 * a check, so a node must have the operands its kind calls for.
 */
#include "syntax/dump.hxx"

#include <sstream>

namespace zelvan::ast {

namespace {

// Uses the stream's default precision of six significant digits: 1234567 comes out as 1.23457e+06,
// so close values can print alike.
std::string num(double v) {
    std::ostringstream o;
    o << v;
    return o.str();
}

std::string lvalue(const LValue& lv) {
    if (lv.ignore) return "~";
    // The indexed flag decides, not the index list: a target indexed with nothing gives "(index
    // a)", not "a".
    if (!lv.indexed) return lv.name;
    std::string s = "(index " + lv.name;
    for (const auto& e : lv.index) s += " " + dump(*e);
    return s + ")";
}

}  // namespace

std::string dump(const Expr& e) {
    using K = Expr::Kind;
    switch (e.kind) {
    case K::Number: return num(e.number);
    case K::Imaginary: return num(e.number) + "i";
    case K::String: return "\"" + e.text + "\"";
    case K::Name: return e.text;
    case K::Colon: return ":";
    case K::Dollar: return "$";
    case K::Binary:
        // The operator comes first and each operation has its own parentheses, so nesting shows
        // without precedence rules.
        return std::string("(") + opText(e.op) + " " + dump(*e.args[0]) + " " + dump(*e.args[1]) + ")";
    case K::Unary: return std::string("(") + opText(e.op) + " " + dump(*e.args[0]) + ")";
    case K::Postfix: return std::string("(post") + opText(e.op) + " " + dump(*e.args[0]) + ")";
    case K::Range: {
        std::string s = "(range";
        for (const auto& a : e.args) s += " " + dump(*a);
        return s + ")";
    }
    case K::Matrix: {
        std::string s = "[";
        for (size_t r = 0; r < e.rows.size(); ++r) {
            if (r) s += "; ";
            // Commas separate elements and semicolons rows: rows {1, 2} and {3} give "[1, 2; 3]".
            for (size_t c = 0; c < e.rows[r].size(); ++c) s += (c ? ", " : "") + dump(*e.rows[r][c]);
        }
        return s + "]";
    }
    case K::Call: {
        std::string s = "(call";
        // The callee is args[0], so it comes first: a called with 1 gives "(call a 1)".
        for (const auto& a : e.args) s += " " + dump(*a);
        return s + ")";
    }
    case K::NamedArg: return "(" + e.text + "= " + dump(*e.args[0]) + ")";
    }
    return "?";
}

std::string dump(const Block& b) {
    using K = Stmt::Kind;
    std::string out;
    for (const auto& sp : b) {
        const Stmt& s = *sp;
        if (!out.empty()) out += " ";
        std::string body;
        switch (s.kind) {
        case K::Expression: body = dump(*s.expr); break;
        case K::Assign: body = "(= " + lvalue(s.targets[0]) + " " + dump(*s.expr) + ")"; break;
        case K::MultiAssign: {
            body = "(= [";
            for (size_t i = 0; i < s.targets.size(); ++i) body += (i ? " " : "") + lvalue(s.targets[i]);
            body += "] " + dump(*s.expr) + ")";
            break;
        }
        case K::If: {
            body = "(if";
            for (const auto& br : s.branches) body += " " + dump(*br.first) + " {" + dump(br.second) + "}";
            // An else branch without statements prints the same as no else at all.
            if (!s.elseBody.empty()) body += " else {" + dump(s.elseBody) + "}";
            body += ")";
            break;
        }
        case K::For: body = "(for " + s.text + " " + dump(*s.expr) + " {" + dump(s.body) + "})"; break;
        case K::While: body = "(while " + dump(*s.expr) + " {" + dump(s.body) + "})"; break;
        case K::Break: body = "(break)"; break;
        case K::Continue: body = "(continue)"; break;
        case K::Return: body = "(return)"; break;
        case K::Try: body = "(try {" + dump(s.body) + "} {" + dump(s.elseBody) + "})"; break;
        case K::Function: {
            body = "(function [";
            for (size_t i = 0; i < s.func->outs.size(); ++i) body += (i ? " " : "") + s.func->outs[i];
            body += "] " + s.func->name + " (";
            for (size_t i = 0; i < s.func->params.size(); ++i) body += (i ? " " : "") + s.func->params[i];
            body += ") {" + dump(s.func->body) + "})";
            break;
        }
        case K::Command: {
            body = "(command " + s.text;
            for (const auto& w : s.words) body += " " + w;
            body += ")";
            break;
        }
        }
        // The semicolon marks a statement whose display is off: x set to 1 gives "(= x 1);" then,
        // and "(= x 1)" otherwise.
        out += body + (s.display ? "" : ";");
    }
    return out;
}

}  // namespace zelvan::ast
