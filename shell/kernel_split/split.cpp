// The rewriting of kernels with barriers (see split.hxx).
#include "kernel_split/split.hxx"

#include <map>
#include <set>

#include "kernel_split/statements.hxx"
#include "kernel_split/tokens.hxx"

namespace zelvan {
namespace kernel_split {

namespace {

using Kind = Statement::Kind;

bool typeKeyword(const std::string& w)
{
    static const std::set<std::string> words = {"const", "volatile", "unsigned", "signed", "int", "long",
                                                "short", "char", "double", "float", "bool", "void", "struct",
                                                "union", "class", "enum", "typename", "wchar_t", "char16_t",
                                                "char32_t", "__restrict__", "__restrict"};
    return words.count(w) != 0;
}

// A local declared at a level with barriers: one slot per thread.
struct Local {
    std::string name;
    std::string type;  // as written
    int slot;
};

// The body of one kernel, rewritten.
class Splitter {
public:
    Splitter(const TokenText& tokens, std::size_t open, std::size_t close) : t_(tokens), open_(open), close_(close)
    {
    }

    // Empty when the kernel has no barrier.
    std::string run()
    {
        checkTokens();
        const Statement body = parseBody(t_, open_);
        if (!body.hasBarrier) return std::string();
        scopes_.emplace_back();
        scopeEnds_.push_back(body.end);
        for (const Statement& kid : body.kids) place(kid);
        flush(-1);
        std::string text = "{ alignas(alignof(std::max_align_t)) unsigned char zs_local[8192]; "
                           "::zelvan_split::Frame zs_frame; ";
        std::string takes;
        for (const Local& local : locals_) {
            text += "zs_frame.need< " + local.type + " >(); ";
            takes += "auto* const zs_s" + std::to_string(local.slot) + " = zs_frame.take< " + local.type + " >(); ";
        }
        text += "zs_frame.allocate(zs_local, sizeof zs_local); " + takes + hoisted_ + out_ + "}";
        return text;
    }

private:
    // Token-level refusals for the whole body.
    void checkTokens() const
    {
        for (std::size_t i = open_; i < close_; ++i) {
            const std::string w = t_.word(i);
            if (w == "goto" || w == "co_await" || w == "co_return" || w == "co_yield" || w == "asm" ||
                w == "__asm__" || w.compare(0, 3, "zs_") == 0 || w.compare(0, 12, "zelvan_split") == 0)
                throw Unsplittable{};
            // Lambdas: a return inside one would be taken for the thread's.
            if ((w == "]" && (t_.is(i + 1, "(") || t_.is(i + 1, "{") || t_.is(i + 1, "mutable"))) ||
                (w == "[" && (t_.is(i + 1, "]") || t_.is(i + 1, "=") || t_.is(i + 1, "&"))))
                throw Unsplittable{};
            if (w == "return" && !t_.is(i + 1, ";")) throw Unsplittable{};
        }
    }

    // ---- emitting the user's tokens ---------------------------------------

    std::string marker(std::size_t i) const
    {
        const Token& token = t_.token(i);
        return "\n# " + std::to_string(token.line) + " " + t_.list().files[token.file] + "\n";
    }

    // Tokens [from, to) with their lines; a return ends the thread.
    std::string tokens(std::size_t from, std::size_t to)
    {
        if (from >= to) return std::string();
        std::string text = marker(from);
        unsigned line = t_.token(from).line;
        const unsigned file = t_.token(from).file;
        for (std::size_t i = from; i < to; ++i) {
            const Token& token = t_.token(i);
            if (token.file != file || token.line < line || token.line > line + 8) {
                text += marker(i);
            } else {
                while (line < token.line) {
                    text += '\n';
                    ++line;
                }
            }
            line = token.line;
            if (t_.is(i, "return")) {
                text += "{ zs_frame.end(zs_t); goto zs_next_" + std::to_string(regionId_) + "; } ";
                regionReturns_ = true;
                ++i;  // its ';'
                continue;
            }
            text += t_.word(i);
            text += ' ';
        }
        return text;
    }

    // References to the slots of the visible locals that [from, to) names.
    std::string bindings(std::size_t from, std::size_t to) const
    {
        std::set<std::string> named;
        for (std::size_t i = from; i < to; ++i) {
            if (t_.identifier(i)) named.insert(t_.word(i));
        }
        std::map<std::string, const Local*> visible;
        for (const std::vector<int>& scope : scopes_) {
            for (int index : scope) visible[locals_[static_cast<std::size_t>(index)].name] = &locals_[static_cast<std::size_t>(index)];
        }
        std::string text;
        for (const auto& entry : visible) {
            if (named.count(entry.first) != 0)
                text += entry.second->type + " & " + entry.first + " = zs_s" + std::to_string(entry.second->slot) +
                        "[zs_t]; ";
        }
        return text;
    }

    // ---- regions: code between barriers, one loop over the threads --------

    void openRegion()
    {
        if (regionOpen_) return;
        regionOpen_ = true;
        regionId_ = ++counter_;
        region_.clear();
        regionReturns_ = false;
    }

    void piece(std::size_t from, std::size_t to, const std::string& before, const std::string& after)
    {
        openRegion();
        const std::string code = before + tokens(from, to) + after;
        region_ += "{ " + bindings(from, to) + code + " } ";
    }

    // Ends the open region; with vote >= 0 its condition sets zs_go<vote>.
    void flush(int vote)
    {
        if (!regionOpen_ && vote < 0) return;
        openRegion();
        out_ += "{ ";
        if (vote >= 0) out_ += "::zelvan_split::Vote zs_v; ";
        out_ += "for (::zelvan_split::Threads zs_it(zs_frame); zs_it.next();) { [[maybe_unused]] const unsigned zs_t = "
                "zs_it.thread(); ";
        out_ += region_;
        if (regionReturns_) out_ += "zs_next_" + std::to_string(regionId_) + ":; ";
        out_ += "} ";
        if (vote >= 0) out_ += "zs_go" + std::to_string(vote) + " = zs_v.result(); ";
        out_ += "}\n";
        regionOpen_ = false;
    }

    void condition(std::size_t from, std::size_t to)
    {
        // A declaration or an assignment as the condition: left alone.
        int depth = 0;
        for (std::size_t i = from; i < to; ++i) {
            if (t_.is(i, "(") || t_.is(i, "[") || t_.is(i, "{")) ++depth;
            if (t_.is(i, ")") || t_.is(i, "]") || t_.is(i, "}")) --depth;
            if (depth == 0 && t_.is(i, "=")) throw Unsplittable{};
        }
        if (from == to) {
            openRegion();
            region_ += "zs_v.note(true); ";
        } else {
            piece(from, to, "zs_v.note(static_cast<bool>(", "));");
        }
    }

    int newVote()
    {
        const int vote = ++counter_;
        out_ += "bool zs_go" + std::to_string(vote) + " = false; ";
        return vote;
    }

    // ---- statements ------------------------------------------------------------

    void place(const Statement& s)
    {
        if (s.hasBarrier)
            split(s);
        else
            whole(s);
    }

    // A statement or branch in a scope of its own.
    void branch(const Statement& s)
    {
        scopes_.emplace_back();
        scopeEnds_.push_back(s.end);
        if (s.kind == Kind::compound && s.hasBarrier) {
            for (const Statement& kid : s.kids) place(kid);
        } else {
            place(s);
        }
        scopes_.pop_back();
        scopeEnds_.pop_back();
    }

    void split(const Statement& s)
    {
        switch (s.kind) {
        case Kind::compound:
            branch(s);
            return;
        case Kind::barrier:
            flush(-1);
            return;
        case Kind::ifElse: {
            if (s.constexprIf) throw Unsplittable{};
            condition(s.condBegin, s.condEnd);
            const int vote = newVote();
            flush(vote);
            out_ += "if (zs_go" + std::to_string(vote) + ") { ";
            branch(s.kids[0]);
            flush(-1);
            out_ += "} ";
            if (s.kids.size() == 2) {
                out_ += "else { ";
                branch(s.kids[1]);
                flush(-1);
                out_ += "} ";
            }
            return;
        }
        case Kind::forLoop: {
            scopes_.emplace_back();
            scopeEnds_.push_back(s.end);
            if (s.initEnd > s.initBegin) simple(s.initBegin, s.initEnd, false);
            condition(s.condBegin, s.condEnd);
            const int vote = newVote();
            flush(vote);
            out_ += "while (zs_go" + std::to_string(vote) + ") { ";
            branch(s.kids[0]);
            if (s.stepEnd > s.stepBegin) piece(s.stepBegin, s.stepEnd, "", ";");
            condition(s.condBegin, s.condEnd);
            flush(vote);
            out_ += "} ";
            scopes_.pop_back();
            scopeEnds_.pop_back();
            return;
        }
        case Kind::whileLoop: {
            condition(s.condBegin, s.condEnd);
            const int vote = newVote();
            flush(vote);
            out_ += "while (zs_go" + std::to_string(vote) + ") { ";
            branch(s.kids[0]);
            condition(s.condBegin, s.condEnd);
            flush(vote);
            out_ += "} ";
            return;
        }
        case Kind::doLoop: {
            flush(-1);
            const int vote = newVote();
            out_ += "do { ";
            branch(s.kids[0]);
            condition(s.condBegin, s.condEnd);
            flush(vote);
            out_ += "} while (zs_go" + std::to_string(vote) + "); ";
            return;
        }
        default:
            throw Unsplittable{};  // switch, range for, labels... around a barrier
        }
    }

    // A statement without a barrier at a level with barriers.
    void whole(const Statement& s)
    {
        if (s.kind == Kind::simple) {
            simple(s.begin, s.end - 1, true);
            return;
        }
        if (s.kind == Kind::label || s.kind == Kind::breaks || s.kind == Kind::continues) throw Unsplittable{};
        walk(s, 0, 0);
        piece(s.begin, s.end, "", "");
    }

    // break and continue must stay inside the statement.
    void walk(const Statement& s, int loops, int switches) const
    {
        switch (s.kind) {
        case Kind::breaks:
            if (loops + switches == 0) throw Unsplittable{};
            break;
        case Kind::continues:
            if (loops == 0) throw Unsplittable{};
            break;
        case Kind::forLoop:
        case Kind::whileLoop:
        case Kind::doLoop:
        case Kind::otherLoop:
            for (const Statement& kid : s.kids) walk(kid, loops + 1, switches);
            break;
        case Kind::switchBlock:
            for (const Statement& kid : s.kids) walk(kid, loops, switches + 1);
            break;
        default:
            for (const Statement& kid : s.kids) walk(kid, loops, switches);
            break;
        }
    }

    enum class TypeShape { none, type, reference };

    TypeShape typeShape(std::size_t from, std::size_t to) const
    {
        if (from >= to) return TypeShape::none;
        bool reference = false;
        int angles = 0;
        for (std::size_t i = from; i < to; ++i) {
            const std::string w = t_.word(i);
            if (t_.identifier(i)) {
                if (keyword(w) && !typeKeyword(w)) return TypeShape::none;
            } else if (w == "&" || w == "&&") {
                reference = true;
            } else if (w == "<") {
                ++angles;
            } else if (w == ">") {
                --angles;
            } else if (w == ">>") {
                angles -= 2;
            } else if (w == "," || t_.token(i).kind == TokenKind::number) {
                if (angles <= 0) return TypeShape::none;
            } else if (w != "::" && w != "*") {
                return TypeShape::none;
            }
        }
        if (t_.is(from, "::") && from + 1 == to) return TypeShape::none;
        if (t_.is(to - 1, "::") || t_.is(to - 1, "<") || t_.is(to - 1, ",") || angles != 0) return TypeShape::none;
        if (!t_.identifier(from) && !t_.is(from, "::")) return TypeShape::none;
        return reference ? TypeShape::reference : TypeShape::type;
    }

    // A declaration or expression [from, to) (without its ';') at a level
    // with barriers; statement: it ends with a ';' at to.
    void simple(std::size_t from, std::size_t to, bool statement)
    {
        const std::size_t end = statement ? to + 1 : to;
        int depth = 0;
        std::size_t assign = to;
        std::size_t comma = to;
        std::size_t bracket = to;
        bool storageClass = false;
        for (std::size_t i = from; i < to; ++i) {
            const std::string w = t_.word(i);
            if (w == "(" || w == "[" || w == "{") {
                if (depth == 0 && bracket == to) bracket = i;
                ++depth;
            }
            if (w == ")" || w == "]" || w == "}") --depth;
            if (depth != 0) continue;
            if (w == "=" && assign == to) assign = i;
            if (w == "," && comma == to) comma = i;
            if (assign == to && (w == "static" || w == "constexpr" || w == "thread_local")) storageClass = true;
            if (assign == to && (w == "typedef" || w == "using" || w == "extern" || w == "auto" || w == "decltype" ||
                                 w == "register" || w == "template" || w == "namespace" || w == "static_assert" ||
                                 w == "struct" || w == "class" || w == "union" || w == "enum"))
                throw Unsplittable{};
        }
        if (storageClass) {
            // __shared__ and constexpr locals: one per block already; declared
            // first, under their own name, which nothing else may use.
            if (!statement || comma != to) throw Unsplittable{};
            const std::size_t stop = std::min(assign, bracket);
            if (stop == from || !t_.identifier(stop - 1)) throw Unsplittable{};
            const std::string name = t_.word(stop - 1);
            for (std::size_t i = open_; i < close_; ++i) {
                if (t_.is(i, name.c_str()) && (i < from || i >= scopeEnds_.back())) throw Unsplittable{};
            }
            hoisted_ += tokens(from, end);
            return;
        }
        if (assign != to && assign > from && t_.identifier(assign - 1) && !keyword(t_.word(assign - 1))) {
            const TypeShape shape = typeShape(from, assign - 1);
            if (shape == TypeShape::reference) throw Unsplittable{};
            if (shape == TypeShape::type) {
                if (comma != to) throw Unsplittable{};
                const int index = declare(from, assign - 1, t_.word(assign - 1));
                piece(assign + 1, to, "zs_s" + std::to_string(locals_[static_cast<std::size_t>(index)].slot) +
                                          "[zs_t] = ::zelvan_split::init< " + locals_[static_cast<std::size_t>(index)].type + " >(", ");");
                scopes_.back().push_back(index);
                return;
            }
        }
        if (assign == to && to > from + 1 && t_.identifier(to - 1) && !keyword(t_.word(to - 1))) {
            const TypeShape shape = typeShape(from, to - 1);
            if (shape == TypeShape::reference) throw Unsplittable{};
            if (shape == TypeShape::type) {
                if (comma != to) throw Unsplittable{};
                scopes_.back().push_back(declare(from, to - 1, t_.word(to - 1)));
                return;
            }
        }
        // A declaration of another form (direct initialization, several
        // declarators, an array): its name would not reach the next region.
        for (std::size_t i = from + 1; i < to; ++i) {
            if (t_.identifier(i) && !keyword(t_.word(i)) && typeShape(from, i) != TypeShape::none &&
                (i + 1 == to || t_.is(i + 1, "(") || t_.is(i + 1, "{") || t_.is(i + 1, "[") || t_.is(i + 1, ",")))
                throw Unsplittable{};
        }
        piece(from, end, "", statement ? "" : ";");
    }

    int declare(std::size_t typeFrom, std::size_t typeTo, const std::string& name)
    {
        std::string type;
        for (std::size_t i = typeFrom; i < typeTo; ++i) type += t_.word(i) + " ";
        const int slot = static_cast<int>(locals_.size());
        locals_.push_back(Local{name, type, slot});
        return slot;
    }

    const TokenText& t_;
    std::size_t open_;
    std::size_t close_;
    std::vector<Local> locals_;
    std::vector<std::vector<int>> scopes_;
    std::vector<std::size_t> scopeEnds_;
    std::string hoisted_;
    std::string out_;
    std::string region_;
    bool regionOpen_ = false;
    bool regionReturns_ = false;
    int regionId_ = 0;
    int counter_ = 0;
};

// Functions of the unit that reach a barrier, directly or through calls.
std::set<std::string> barrierFunctions(const TokenText& t, const std::set<std::size_t>& kernelBodies)
{
    std::map<std::string, std::set<std::string>> calls;
    std::set<std::string> direct;
    std::vector<std::pair<std::size_t, std::string>> bodies;  // '{' of each function body outside others
    std::vector<std::size_t> parens;
    std::map<std::size_t, std::size_t> openingOf;  // ')' -> '('
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t.is(i, "(")) parens.push_back(i);
        else if (t.is(i, ")") && !parens.empty()) {
            openingOf[i] = parens.back();
            parens.pop_back();
        }
    }
    int depth = 0;
    int functionDepth = -1;
    std::string function;
    bool kernel = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t.is(i, "{")) {
            if (functionDepth < 0 && i > 0) {
                std::size_t before = i - 1;
                while (before > 0 && (t.is(before, "const") || t.is(before, "noexcept") || t.is(before, "override")))
                    --before;
                if (t.is(before, ")") && openingOf.count(before) != 0 && openingOf[before] > 0 &&
                    t.identifier(openingOf[before] - 1)) {
                    functionDepth = depth;
                    function = t.word(openingOf[before] - 1);
                    kernel = kernelBodies.count(i) != 0;
                }
            }
            ++depth;
        } else if (t.is(i, "}")) {
            --depth;
            if (depth == functionDepth) functionDepth = -1;
        } else if (functionDepth >= 0 && t.identifier(i)) {
            if (t.is(i, "__syncthreads")) {
                if (!kernel) direct.insert(function);
            } else if (i + 1 < t.size() && t.is(i + 1, "(")) {
                calls[function].insert(t.word(i));
            }
        } else if (functionDepth < 0 && t.is(i, "__syncthreads") && !(i > 0 && t.is(i - 1, "void"))) {
            direct.insert("");  // somewhere this scan cannot place
        }
    }
    std::set<std::string> reach = direct;
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : calls) {
            if (reach.count(entry.first) != 0) continue;
            for (const std::string& callee : entry.second) {
                if (reach.count(callee) != 0) {
                    reach.insert(entry.first);
                    grew = true;
                    break;
                }
            }
        }
    }
    return reach;
}

}  // namespace

Outcome splitKernels(const std::string& preprocessed, const std::vector<std::string>& kernels)
{
    const TokenList list = tokenize(preprocessed);
    const TokenText t(preprocessed, list);
    struct Definition {
        std::string name;
        std::size_t open;
        std::size_t close;
    };
    std::vector<Definition> definitions;
    for (std::size_t i = 0; i + 5 < t.size(); ++i) {
        if (!t.is(i, "extern") || !t.is(i + 1, "\"C\"") || !t.is(i + 2, "void") || !t.is(i + 4, "(")) continue;
        const std::string name = t.word(i + 3);
        bool wanted = false;
        for (const std::string& k : kernels) wanted = wanted || k == name;
        if (!wanted) continue;
        try {
            const std::size_t close = t.closing(i + 4, t.size());
            if (close + 1 < t.size() && t.is(close + 1, "{"))
                definitions.push_back(Definition{name, close + 1, t.closing(close + 1, t.size())});
        } catch (const Unsplittable&) {
        }
    }
    std::set<std::size_t> bodies;
    for (const Definition& d : definitions) bodies.insert(d.open);
    const std::set<std::string> reaching = barrierFunctions(t, bodies);

    Outcome outcome;
    std::size_t copied = 0;
    for (const Definition& d : definitions) {
        if (reaching.count("") != 0) break;
        bool callsBarrier = false;
        for (std::size_t i = d.open; i < d.close; ++i) {
            if (t.identifier(i) && t.is(i + 1, "(") && reaching.count(t.word(i)) != 0) callsBarrier = true;
        }
        if (callsBarrier) continue;
        std::string body;
        try {
            body = Splitter(t, d.open, d.close).run();
        } catch (const Unsplittable&) {
            continue;
        }
        if (body.empty()) continue;
        const Token& open = list.tokens[d.open];
        const Token& close = list.tokens[d.close];
        outcome.text.append(preprocessed, copied, open.offset - copied);
        outcome.text += body;
        outcome.text += "\nnamespace simdevice { namespace detail { template <> struct ModuleKernelMode<&::" + d.name +
                        "> { static constexpr KernelMode value = KernelMode::block; }; } }\n# " +
                        std::to_string(close.line) + " " + list.files[close.file] + "\n";
        copied = close.offset + 1;
        outcome.split.push_back(d.name);
    }
    outcome.text.append(preprocessed, copied, std::string::npos);
    return outcome;
}

}  // namespace kernel_split
}  // namespace zelvan
