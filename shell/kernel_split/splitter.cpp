// The rewriting of one kernel body (see splitter.hxx).
#include "kernel_split/splitter.hxx"

#include <algorithm>
#include <map>
#include <set>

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

bool arithmeticType(const TokenText& t, std::size_t from, std::size_t to)
{
    static const std::set<std::string> words = {"const", "unsigned", "signed", "int", "long",
                                                "short", "char", "bool", "float", "double"};
    if (from >= to) return false;
    for (std::size_t i = from; i < to; ++i) {
        if (words.count(t.word(i)) == 0) return false;
    }
    return true;
}

// A local declared at a level with barriers: one slot per thread, or one
// for the block when every thread gives it the same values.
struct Local {
    std::string name;
    std::string type;  // as written
    int slot;
    bool uniform;
    // Computed again wherever it is read instead of stored: from threadIdx
    // and values no thread changes.
    bool derived = false;
    std::string init;             // its initializer
    std::set<std::string> reads;  // the names the initializer reads
};

// The body of one kernel, rewritten.
class Splitter {
public:
    Splitter(const TokenText& tokens, std::size_t parameters, std::size_t open, std::size_t close,
             const std::set<std::string>& ordered)
        : t_(tokens), parameters_(parameters), open_(open), close_(close), orderedFunctions_(ordered)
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
        std::string copies = parameters();
        for (const Statement& kid : body.kids) survey(kid);
        findUniform();
        if (!copies.empty()) {
            openRegion();
            region_ += copies;
            ++regionPieces_;
        }
        placeAll(body, Level::body);
        flush(-1, true);
        std::string text = "{ alignas(alignof(std::max_align_t)) unsigned char zs_local[8192]; "
                           "::zelvan_split::Frame zs_frame; ";
        std::string takes;
        for (const Local& local : locals_) {
            const std::string slot = std::to_string(local.slot);
            if (local.derived) continue;
            if (local.uniform) {
                takes += "std::remove_cv_t< " + local.type + " > zs_u" + slot + "{}; ";
            } else {
                text += "zs_frame.need< " + local.type + " >(); ";
                takes += "auto* const zs_s" + slot + " = zs_frame.take< " + local.type + " >(); ";
            }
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
            // The returns of a region are relabelled in its text, literals included.
            if (t_.token(i).kind == TokenKind::literal && w.find("zs_next_") != std::string::npos)
                throw Unsplittable{};
            // Lambdas: a return inside one would be taken for the thread's.
            if ((w == "]" && (t_.is(i + 1, "(") || t_.is(i + 1, "{") || t_.is(i + 1, "mutable"))) ||
                (w == "[" && (t_.is(i + 1, "]") || t_.is(i + 1, "=") || t_.is(i + 1, "&"))))
                throw Unsplittable{};
            if (w == "return" && !t_.is(i + 1, ";")) throw Unsplittable{};
            // The fibers set threadIdx again at each barrier, these loops at
            // each region: a kernel that writes the builtins is left as it is.
            if ((w == "threadIdx" || w == "blockIdx" || w == "blockDim" || w == "gridDim") && !t_.is(i - 1, ".") &&
                (t_.is(i - 1, "&") || t_.is(i - 1, "++") || t_.is(i - 1, "--") || t_.is(i + 1, "=") ||
                 (t_.is(i + 1, ".") && modifies(i + 2))))
                throw Unsplittable{};
        }
    }

    // ---- parameters and uniform locals --------------------------------------

    // The name at i may be changed there: assigned, incremented, its address
    // taken, bound to a reference or passed to a function (which may take
    // it by reference).
    bool modifies(std::size_t i) const
    {
        static const std::set<std::string> after = {"=",  "+=", "-=", "*=",  "/=",  "%=", "&=",
                                                    "|=", "^=", "<<=", ">>=", "++", "--"};
        if (i + 1 < t_.size() && after.count(t_.word(i + 1)) != 0) return true;
        if (t_.is(i - 1, "++") || t_.is(i - 1, "--") || t_.is(i - 1, "&")) return true;
        // (c ? k : m) = v, or bound to a reference.
        if (t_.is(i + 1, ":")) return true;
        if ((t_.is(i - 1, "?") || t_.is(i - 1, ":")) && (t_.is(i + 1, ")") || t_.is(i + 1, ";") || t_.is(i + 1, ",") ||
                                                         t_.is(i + 1, "]") || t_.is(i + 1, "}")))
            return true;
        // A member set or a member function called: n.v += 1.
        if (i + 1 < t_.size() && t_.is(i + 1, ".")) return true;
        const bool argumentStart = t_.is(i - 1, "(") || t_.is(i - 1, ",") || t_.is(i - 1, "{");
        const bool argumentEnd = t_.is(i + 1, ")") || t_.is(i + 1, ",") || t_.is(i + 1, "}");
        if (argumentStart && argumentEnd) return true;
        return t_.is(i - 1, "=") && t_.identifier(i - 2) && (t_.is(i - 3, "&") || t_.is(i - 3, "&&"));
    }

    // The name at i, not a member's.
    bool named(std::size_t i, const std::string& name) const
    {
        return t_.identifier(i) && t_.word(i) == name && !t_.is(i - 1, ".") && !t_.is(i - 1, "->") &&
               !t_.is(i - 1, "::");
    }

    // Changed anywhere but at its declaration (at except).
    bool modifiedInBody(const std::string& name, std::size_t except = 0) const
    {
        for (std::size_t i = open_; i < close_; ++i) {
            if (i != except && named(i, name) && modifies(i)) return true;
        }
        return false;
    }

    // Every thread has its own copy of the parameters: those the kernel
    // changes get one slot per thread, copied first.
    std::string parameters()
    {
        std::string copies;
        const std::size_t close = open_ - 1;
        std::size_t from = parameters_ + 1;
        int depth = 0;
        for (std::size_t i = from; i <= close; ++i) {
            if (i < close && (t_.is(i, "(") || t_.is(i, "[") || t_.is(i, "<"))) ++depth;
            if (i < close && (t_.is(i, ")") || t_.is(i, "]") || t_.is(i, ">"))) --depth;
            if (i < close && !(depth == 0 && t_.is(i, ","))) continue;
            const std::size_t to = i;
            if (to > from && t_.identifier(to - 1) && !keyword(t_.word(to - 1))) {
                const std::string name = t_.word(to - 1);
                parameterNames_.insert(name);
                for (std::size_t k = from; k < to - 1; ++k) {
                    if (t_.is(k, "volatile")) volatileNames_.insert(name);
                }
                if (modifiedInBody(name)) {
                    if (typeShape(from, to - 1) != TypeShape::type) throw Unsplittable{};
                    const int index = declare(from, to - 1, name, false);
                    copies += "zs_s" + std::to_string(index) + "[zs_t] = " + name + "; ";
                    scopes_.back().push_back(index);
                } else if (arithmeticType(t_, from, to - 1)) {
                    uniformParameters_.insert(name);
                }
            } else if (to > from && !(to == from + 1 && t_.is(from, "void"))) {
                throw Unsplittable{};  // an unnamed or array parameter
            }
            from = i + 1;
        }
        return copies;
    }

    struct Candidate {
        std::size_t typeFrom;
        std::size_t name;
        std::size_t initFrom, initTo;
        bool arithmetic;
        int count;
    };

    // The statements at levels with barriers and their declarations, as
    // place() will meet them.
    void survey(const Statement& s)
    {
        if (!s.hasBarrier) {
            if (s.kind == Kind::simple) {
                levels_.push_back({s.begin, s.end});
                candidate(s.begin, s.end - 1);
            }
            return;
        }
        if (s.kind == Kind::forLoop) {
            if (s.initEnd > s.initBegin) {
                levels_.push_back({s.initBegin, s.initEnd});
                candidate(s.initBegin, s.initEnd);
            }
            if (s.stepEnd > s.stepBegin) levels_.push_back({s.stepBegin, s.stepEnd});
        }
        for (const Statement& kid : s.kids) survey(kid);
    }

    void candidate(std::size_t from, std::size_t to)
    {
        std::size_t assign = to;
        int depth = 0;
        for (std::size_t i = from; i < to && assign == to; ++i) {
            if (t_.is(i, "(") || t_.is(i, "[") || t_.is(i, "{")) ++depth;
            if (t_.is(i, ")") || t_.is(i, "]") || t_.is(i, "}")) --depth;
            if (depth == 0 && t_.is(i, "=")) assign = i;
        }
        std::size_t name = assign == to ? to - 1 : assign - 1;
        if (name <= from || !t_.identifier(name) || keyword(t_.word(name))) return;
        if (typeShape(from, name) != TypeShape::type) return;
        Candidate& c = candidates_[t_.word(name)];
        c.typeFrom = from;
        c.name = name;
        c.initFrom = assign == to ? to : assign + 1;
        c.initTo = to;
        c.arithmetic = arithmeticType(t_, from, name);
        ++c.count;
    }

    // [from, to) reads only values that are the same for every thread of the
    // block: uniform locals and parameters, blockIdx, blockDim, gridDim,
    // constants; no memory, no calls.
    bool uniformExpression(std::size_t from, std::size_t to, const std::set<std::string>& uniform) const
    {
        static const std::set<std::string> builtins = {"blockIdx", "blockDim", "gridDim"};
        static const std::set<std::string> words = {"sizeof", "static_cast", "true", "false"};
        for (std::size_t i = from; i < to; ++i) {
            const std::string w = t_.word(i);
            const TokenKind kind = t_.token(i).kind;
            if (kind == TokenKind::identifier) {
                if (t_.is(i - 1, ".")) continue;
                if (uniform.count(w) != 0 || uniformParameters_.count(w) != 0 || typeKeyword(w) ||
                    words.count(w) != 0)
                    continue;
                if (builtins.count(w) != 0 && t_.is(i + 1, ".")) continue;
                return false;
            }
            if (kind == TokenKind::literal) return false;
            if (kind == TokenKind::number) continue;
            if (w == "[" || w == "->" || w == "{" || w == "}" || w == "::") return false;
            if (w == "." && !(i > from && builtins.count(t_.word(i - 1)) != 0)) return false;
            if (w == "(" && i > from && t_.identifier(i - 1) && !typeKeyword(t_.word(i - 1)) &&
                words.count(t_.word(i - 1)) == 0)
                return false;
        }
        return true;
    }

    // int, unsigned, long...: holds every threadIdx.x, so that t < B holds
    // for the first threads only (an unsigned char would wrap at 256).
    bool wideInteger(std::size_t from, std::size_t to) const
    {
        for (std::size_t i = from; i < to; ++i) {
            if (!t_.is(i, "const") && !t_.is(i, "unsigned") && !t_.is(i, "signed") && !t_.is(i, "int") &&
                !t_.is(i, "long"))
                return false;
        }
        return from < to;
    }

    const std::pair<std::size_t, std::size_t>* levelOf(std::size_t i) const
    {
        for (const auto& level : levels_) {
            if (i >= level.first && i < level.second) return &level;
        }
        return nullptr;
    }

    // The arithmetic locals declared once, set only by uniform statements at
    // levels with barriers from uniform values: one value for the block. And
    // the unchanged copies of threadIdx.x.
    void findUniform()
    {
        for (const auto& entry : candidates_) {
            if (entry.second.count == 1 && entry.second.arithmetic && parameterNames_.count(entry.first) == 0)
                uniform_.insert(entry.first);
            const Candidate& c = entry.second;
            if (c.count == 1 && c.arithmetic && wideInteger(c.typeFrom, c.name) && c.initTo == c.initFrom + 3 &&
                t_.is(c.initFrom, "threadIdx") &&
                t_.is(c.initFrom + 1, ".") && t_.is(c.initFrom + 2, "x") && !modifiedInBody(entry.first, c.name))
                threadX_.insert(entry.first);
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (const std::string& name : std::set<std::string>(uniform_)) {
                const Candidate& c = candidates_[name];
                bool ok = uniformExpression(c.initFrom, c.initTo, uniform_);
                for (std::size_t i = open_; i < close_ && ok; ++i) {
                    if (!named(i, name) || !modifies(i)) continue;
                    const auto* level = levelOf(i);
                    ok = level != nullptr && uniformExpression(level->first, level->second, uniform_);
                }
                if (!ok) {
                    uniform_.erase(name);
                    changed = true;
                }
            }
        }
        for (bool changed = true; changed;) {
            changed = false;
            for (const auto& entry : candidates_) {
                const Candidate& c = entry.second;
                if (derived_.count(entry.first) != 0 || uniform_.count(entry.first) != 0 || c.count != 1 ||
                    !integral(c.typeFrom, c.name) || parameterNames_.count(entry.first) != 0 ||
                    c.initTo <= c.initFrom || modifiedInBody(entry.first, c.name) ||
                    !derivedExpression(c.initFrom, c.initTo))
                    continue;
                derived_.insert(entry.first);
                changed = true;
            }
        }
    }

    bool integral(std::size_t from, std::size_t to) const
    {
        if (!arithmeticType(t_, from, to)) return false;
        for (std::size_t i = from; i < to; ++i) {
            if (t_.is(i, "float") || t_.is(i, "double")) return false;
        }
        return true;
    }

    // [from, to) computes the same value for a thread wherever it is read:
    // threadIdx, blockIdx, blockDim, gridDim, constants, unchanged parameters
    // and uniform locals, other derived locals, with operators that cannot
    // trap (no / or %) and change nothing; no memory, no calls.
    bool derivedExpression(std::size_t from, std::size_t to) const
    {
        static const std::set<std::string> builtins = {"threadIdx", "blockIdx", "blockDim", "gridDim"};
        static const std::set<std::string> words = {"sizeof", "static_cast", "true", "false"};
        static const std::set<std::string> operators = {"+", "-", "*", "<<", ">>", "&", "|", "^", "~", "(", ")", "<",
                                                        ">", "<=", ">=", "==", "!=", "&&", "||", "!", "?", ":"};
        for (std::size_t i = from; i < to; ++i) {
            const std::string w = t_.word(i);
            const TokenKind kind = t_.token(i).kind;
            if (kind == TokenKind::number) continue;
            if (kind == TokenKind::literal) return false;
            if (kind == TokenKind::identifier) {
                if (i > from && t_.is(i - 1, ".") && builtins.count(t_.word(i - 2)) != 0 &&
                    (w == "x" || w == "y" || w == "z"))
                    continue;
                if (builtins.count(w) != 0 && t_.is(i + 1, ".")) continue;
                if (t_.is(i - 1, ".") || t_.is(i - 1, "->") || t_.is(i - 1, "::") || t_.is(i + 1, "::")) return false;
                if (typeKeyword(w) || words.count(w) != 0) continue;
                if (t_.is(i + 1, "(")) return false;
                if (derived_.count(w) != 0 || uniformParameters_.count(w) != 0) continue;
                if (uniform_.count(w) != 0 && !modifiedInBody(w, candidates_.at(w).name)) continue;
                return false;
            }
            if (w == "." && i > from && builtins.count(t_.word(i - 1)) != 0) continue;
            if (operators.count(w) == 0) return false;
        }
        return true;
    }

    // ---- emitting the user's tokens ---------------------------------------

    std::string marker(std::size_t i) const
    {
        const Token& token = t_.token(i);
        return "\n# " + std::to_string(token.line) + " " + t_.list().files[token.file] + "\n";
    }

    // Tokens [from, to) with their lines; a return ends the thread and goes
    // to zs_next_<label>.
    std::string tokens(std::size_t from, std::size_t to, int label, bool* returns)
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
                if (returns == nullptr) throw Unsplittable{};
                text += "{ zs_frame.end(zs_t); goto zs_next_" + std::to_string(label) + "; } ";
                *returns = true;
                ++i;  // its ';'
                continue;
            }
            text += t_.word(i);
            text += ' ';
        }
        return text;
    }

    std::string tokens(std::size_t from, std::size_t to) { return tokens(from, to, regionId_, &regionReturns_); }

    // References to the storage of the visible locals that [from, to) names.
    // Outside the loops over the threads (blockOnly), the block's only.
    // A derived local brings what its initializer reads; all in the order
    // of their declarations.
    std::string bindings(std::size_t from, std::size_t to, bool blockOnly = false) const
    {
        std::vector<std::string> pending;
        for (std::size_t i = from; i < to; ++i) {
            if (t_.identifier(i) && !t_.is(i - 1, ".") && !t_.is(i - 1, "->")) pending.push_back(t_.word(i));
        }
        std::map<std::string, const Local*> visible;
        for (const std::vector<int>& scope : scopes_) {
            for (int index : scope) visible[locals_[static_cast<std::size_t>(index)].name] = &locals_[static_cast<std::size_t>(index)];
        }
        std::map<int, const Local*> bound;
        while (!pending.empty()) {
            const auto found = visible.find(pending.back());
            pending.pop_back();
            if (found == visible.end() || (blockOnly && !found->second->uniform)) continue;
            if (!bound.emplace(found->second->slot, found->second).second) continue;
            pending.insert(pending.end(), found->second->reads.begin(), found->second->reads.end());
        }
        std::string text;
        for (const auto& entry : bound) {
            const Local& local = *entry.second;
            const std::string slot = std::to_string(local.slot);
            if (local.derived)
                text += local.type + " " + local.name + " = ::zelvan_split::init< " + local.type + " >(" + local.init +
                        "); ";
            else
                text += local.type + " & " + local.name + " = " + (local.uniform ? "zs_u" + slot : "zs_s" + slot + "[zs_t]") +
                        "; ";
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
        regionNames_.clear();
        regionFast_.clear();
        regionFastSkipping_.clear();
        regionPrelude_.clear();
        regionPieces_ = 0;
        regionReturns_ = false;
        fastReturns_ = false;
        regionAtomic_ = false;
        regionFromBarrier_ = atBarrier_;
    }

    void piece(std::size_t from, std::size_t to, const std::string& before, const std::string& after)
    {
        openRegion();
        const std::string code = before + tokens(from, to) + after;
        region_ += "{ " + bindings(from, to) + code + " } ";
        regionAtomic_ = regionAtomic_ || ordered(from, to);
        ++regionPieces_;
        for (std::size_t i = from; i < to; ++i) {
            if (t_.identifier(i)) regionNames_.insert(t_.word(i));
        }
    }

    // Code run once for the block, at its place among the regions, and only
    // when a thread gets there (all may have returned: 64 / n after
    // if (n == 0) return;). In an open region the first thread to get there
    // runs it, unless the region has read what it changes.
    void blockLevel(std::size_t from, std::size_t to, const std::string& before, const std::string& after)
    {
        for (std::size_t i = from; i < to && regionOpen_; ++i) {
            if (t_.identifier(i) && regionNames_.count(t_.word(i)) != 0 && uniform_.count(t_.word(i)) != 0)
                flush(-1);
        }
        const std::string code =
            "{ " + bindings(from, to, !regionOpen_) + before + tokens(from, to, 0, nullptr) + after + " }";
        if (!regionOpen_) {
            out_ += "if (zs_frame.live()) " + code + "\n";
            return;
        }
        const std::string done = "zs_d" + std::to_string(++counter_);
        regionPrelude_ += "bool " + done + " = false; ";
        region_ += "if (!" + done + ") { " + done + " = true; " + code + " } ";
        ++regionPieces_;
    }

    std::string threadLoop(const std::string& body, int label, bool returns) const
    {
        std::string text = "for (::zelvan_split::Threads zs_it(zs_frame); zs_it.next();) { [[maybe_unused]] const "
                           "unsigned zs_t = zs_it.thread(); " + body;
        if (returns) text += "zs_next_" + std::to_string(label) + ":; ";
        return text + "} ";
    }

    // The same turns in a whole block (Frame::whole): two counted loops, the
    // thread number is threadIdx.x; body returns to zs_next_<label>.
    static std::string wholeLoop(const std::string& body, int label, bool returns)
    {
        std::string text = "for (::zelvan_split::Turns zs_r(zs_frame); zs_r.more(); zs_r.next()) for (unsigned zs_t = "
                           "zs_r.from(); zs_t < zs_r.to(); ++zs_t) { threadIdx.x = zs_t; " + body;
        if (returns) text += "zs_next_" + std::to_string(label) + ":; ";
        return text + "} threadIdx.x = threadIdx.y = threadIdx.z = 0; ";
    }

    // body, its returns going to zs_next_<label> instead of zs_next_<from>.
    static std::string relabelled(const std::string& body, int from, int label)
    {
        const std::string old = "goto zs_next_" + std::to_string(from) + "; }";
        const std::string now = "goto zs_next_" + std::to_string(label) + "; }";
        std::string text;
        std::size_t copied = 0;
        for (std::size_t at = body.find(old); at != std::string::npos; at = body.find(old, copied)) {
            text.append(body, copied, at - copied);
            text += now;
            copied = at + old.size();
        }
        return text.append(body, copied, std::string::npos);
    }

    // Atomics and volatile accesses: threads meet there without a barrier,
    // so the order of the pieces of different threads counts.
    bool ordered(std::size_t from, std::size_t to) const
    {
        std::set<std::string> names = volatileNames_;
        for (const std::vector<int>& scope : scopes_) {
            for (int index : scope) {
                const Local& local = locals_[static_cast<std::size_t>(index)];
                if (local.type.find("volatile") != std::string::npos) names.insert(local.name);
            }
        }
        for (std::size_t i = from; i < to; ++i) {
            const std::string w = t_.word(i);
            if (t_.identifier(i) && (w.compare(0, 6, "atomic") == 0 || w == "volatile" || names.count(w) != 0 ||
                                     orderedFunctions_.count(w) != 0))
                return true;
        }
        return false;
    }

    // Ends the open region; with vote >= 0 its condition sets zs_go<vote>.
    // barrier: at a barrier or the kernel's end. Elsewhere the fibers would
    // run each thread on into what follows before the next one: a region
    // with atomics must run from a barrier to a barrier to keep their order.
    void flush(int vote, bool barrier = false)
    {
        if (!regionOpen_ && vote < 0) return;
        openRegion();
        if (regionAtomic_ && !(regionFromBarrier_ && barrier && vote < 0)) throw Unsplittable{};
        atBarrier_ = barrier && vote < 0;
        out_ += "{ ";
        if (vote >= 0) out_ += "::zelvan_split::Vote zs_v; ";
        out_ += regionPrelude_;
        const bool narrowed = vote < 0 && regionPieces_ == 1 && !regionFast_.empty();
        const int label = ++counter_;
        out_ += "if (zs_frame.whole()) { " +
                (narrowed ? wholeLoop(regionFast_, fastId_, fastReturns_)
                          : wholeLoop(relabelled(region_, regionId_, label), label, regionReturns_)) +
                "} else ";
        if (narrowed)
            out_ += "if (zs_frame.oneDimensional()) { " + threadLoop(regionFastSkipping_, fastSkippingId_, fastReturns_) +
                    "} else ";
        out_ += "{ " + threadLoop(region_, regionId_, regionReturns_) + "} ";
        if (vote >= 0) out_ += "zs_go" + std::to_string(vote) + " = zs_v.result(); ";
        out_ += "}\n";
        regionOpen_ = false;
    }

    bool uniformCondition(const Statement& s) const
    {
        return uniformExpression(s.condBegin, s.condEnd, uniform_);
    }

    // The condition of a construct around barriers, for every thread or, when
    // uniform, once; then zs_go<vote> tells the way.
    void condition(const Statement& s, int vote)
    {
        // A declaration or an assignment as the condition: left alone.
        int depth = 0;
        for (std::size_t i = s.condBegin; i < s.condEnd; ++i) {
            if (t_.is(i, "(") || t_.is(i, "[") || t_.is(i, "{")) ++depth;
            if (t_.is(i, ")") || t_.is(i, "]") || t_.is(i, "}")) --depth;
            if (depth == 0 && t_.is(i, "=")) throw Unsplittable{};
        }
        const std::string go = "zs_go" + std::to_string(vote);
        if (uniformCondition(s)) {
            flush(-1);
            if (s.condBegin == s.condEnd)
                out_ += go + " = zs_frame.live(); ";
            else
                blockLevel(s.condBegin, s.condEnd, go + " = zs_frame.live() && static_cast<bool>(", ");");
            return;
        }
        checkDisagreementFails(s);
        if (s.condBegin == s.condEnd) {
            openRegion();
            region_ += "zs_v.note(true); ";
            ++regionPieces_;
        } else {
            piece(s.condBegin, s.condEnd, "zs_v.note(static_cast<bool>(", "));");
        }
        flush(vote);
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

    // The statements of a level with barriers, so that what follows a
    // statement is known while it is placed.
    enum class Level { body, branch, loop };
    struct Following {
        std::vector<const Statement*> items;
        std::size_t next;
        Level level;
    };

    void placeAll(const Statement& s, Level level)
    {
        Following f{{}, 0, level};
        if (s.kind == Kind::compound && s.hasBarrier) {
            for (const Statement& kid : s.kids) f.items.push_back(&kid);
        } else {
            f.items.push_back(&s);
        }
        following_.push_back(f);
        for (std::size_t k = 0; k < following_.back().items.size(); ++k) {
            following_.back().next = k + 1;
            place(*following_.back().items[k]);
        }
        following_.pop_back();
    }

    bool returns(const Statement& s) const
    {
        for (std::size_t i = s.begin; i < s.end; ++i) {
            if (t_.is(i, "return")) return true;
        }
        return false;
    }

    // A thread that runs s meets a barrier of s before it can return.
    bool meetsBarrier(const Statement& s) const
    {
        if (s.kind == Kind::barrier) return true;
        if (s.kind != Kind::compound) return false;
        for (const Statement& kid : s.kids) {
            if (kid.kind == Kind::barrier) return true;
            if (kid.hasBarrier || returns(kid)) return false;
        }
        return false;
    }

    // A thread that leaves the statement being placed meets a barrier after
    // it before it can return or end.
    bool barrierFollows() const
    {
        for (std::size_t f = following_.size(); f-- > 0;) {
            const Following& level = following_[f];
            for (std::size_t k = level.next; k < level.items.size(); ++k) {
                const Statement& s = *level.items[k];
                if (s.kind == Kind::barrier) return true;
                if (s.hasBarrier || returns(s)) return false;
            }
            if (level.level != Level::branch) return false;
        }
        return false;
    }

    // Threads that disagree at the condition of s are sure to wait at
    // different barriers, which fails the block with fibers too. Otherwise
    // (the ones leaving might return first) the kernel stays as it is.
    void checkDisagreementFails(const Statement& s) const
    {
        bool fails = meetsBarrier(s.kids[0]);
        if (s.kind == Kind::ifElse && s.kids.size() == 2)
            fails = fails && (meetsBarrier(s.kids[1]) ||
                              (!s.kids[1].hasBarrier && !returns(s.kids[1]) && barrierFollows()));
        else
            fails = fails && barrierFollows();
        if (!fails) throw Unsplittable{};
    }

    // A statement or branch in a scope of its own.
    void branch(const Statement& s, Level level)
    {
        scopes_.emplace_back();
        scopeEnds_.push_back(s.end);
        placeAll(s, level);
        scopes_.pop_back();
        scopeEnds_.pop_back();
    }

    // The next turn of the loop s starts right after a barrier: its body
    // ends with one, and the step and condition are the block's.
    bool backEdgeAtBarrier(const Statement& s) const
    {
        const Statement& body = s.kids[0];
        const Statement& last = body.kind == Kind::compound && !body.kids.empty() ? body.kids.back() : body;
        const bool step = s.kind != Kind::forLoop || s.stepEnd == s.stepBegin ||
                          uniformExpression(s.stepBegin, s.stepEnd, uniform_);
        return last.kind == Kind::barrier && step && uniformCondition(s);
    }

    void split(const Statement& s)
    {
        switch (s.kind) {
        case Kind::compound:
            branch(s, Level::branch);
            return;
        case Kind::barrier:
            flush(-1, true);
            atBarrier_ = true;
            out_ += "zs_frame.cross(); ";
            return;
        case Kind::ifElse: {
            if (s.constexprIf) throw Unsplittable{};
            const int vote = newVote();
            condition(s, vote);
            const bool entry = atBarrier_;
            out_ += "if (zs_go" + std::to_string(vote) + ") { ";
            branch(s.kids[0], Level::branch);
            flush(-1);
            out_ += "} ";
            const bool taken = atBarrier_;
            atBarrier_ = entry;
            if (s.kids.size() == 2) {
                out_ += "else { ";
                branch(s.kids[1], Level::branch);
                flush(-1);
                out_ += "} ";
            }
            atBarrier_ = atBarrier_ && taken;
            return;
        }
        case Kind::forLoop: {
            scopes_.emplace_back();
            scopeEnds_.push_back(s.end);
            if (s.initEnd > s.initBegin) simple(s.initBegin, s.initEnd, false);
            const int vote = newVote();
            condition(s, vote);
            const bool entry = atBarrier_;
            atBarrier_ = atBarrier_ && backEdgeAtBarrier(s);
            out_ += "while (zs_go" + std::to_string(vote) + ") { ";
            branch(s.kids[0], Level::loop);
            if (s.stepEnd > s.stepBegin) simple(s.stepBegin, s.stepEnd, false);
            condition(s, vote);
            atBarrier_ = atBarrier_ && entry;
            out_ += "} ";
            scopes_.pop_back();
            scopeEnds_.pop_back();
            return;
        }
        case Kind::whileLoop: {
            const int vote = newVote();
            condition(s, vote);
            const bool entry = atBarrier_;
            atBarrier_ = atBarrier_ && backEdgeAtBarrier(s);
            out_ += "while (zs_go" + std::to_string(vote) + ") { ";
            branch(s.kids[0], Level::loop);
            condition(s, vote);
            atBarrier_ = atBarrier_ && entry;
            out_ += "} ";
            return;
        }
        case Kind::doLoop: {
            flush(-1);
            const int vote = newVote();
            atBarrier_ = atBarrier_ && backEdgeAtBarrier(s);
            out_ += "do { ";
            branch(s.kids[0], Level::loop);
            condition(s, vote);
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
        const bool first = !regionOpen_ || regionPieces_ == 0;
        piece(s.begin, s.end, "", "");
        if (first) fastVariant(s);
    }

    // if (t < B) S or if (t == B) S, t threadIdx.x, B the same for every
    // thread: in a one-dimensional block the threads that take it are the
    // first ones, or one, so the loop over the threads can stop early.
    void fastVariant(const Statement& s)
    {
        if (s.kind != Kind::ifElse || s.kids.size() != 1 || s.constexprIf) return;
        std::size_t k = s.condBegin;
        if (t_.is(k, "threadIdx") && t_.is(k + 1, ".") && t_.is(k + 2, "x"))
            k += 3;
        else if (t_.identifier(k) && threadX_.count(t_.word(k)) != 0 && visibleLocal(t_.word(k)))
            k += 1;
        else
            return;
        if (k >= s.condEnd || !(t_.is(k, "<") || t_.is(k, "=="))) return;
        const bool below = t_.is(k, "<");
        int depth = 0;
        for (std::size_t i = k + 1; i < s.condEnd; ++i) {
            const std::string w = t_.word(i);
            if (w == "(") ++depth;
            if (w == ")") --depth;
            if (depth == 0 && (w == "<" || w == ">" || w == "<=" || w == ">=" || w == "==" || w == "!=" ||
                               w == "&&" || w == "||" || w == "?" || w == "," || w == "&" || w == "|" || w == "^" ||
                               w == "=" || w == ">>" || w == "<<"))
                return;
        }
        if (k + 1 >= s.condEnd || !uniformExpression(k + 1, s.condEnd, uniform_)) return;
        fastId_ = ++counter_;
        fastSkippingId_ = ++counter_;
        const std::string condition = tokens(s.condBegin, s.condEnd, fastId_, &fastReturns_);
        const std::string body = tokens(s.kids[0].begin, s.kids[0].end, fastId_, &fastReturns_);
        const std::string skippingBody = tokens(s.kids[0].begin, s.kids[0].end, fastSkippingId_, &fastReturns_);
        // The threads that take it come first in each of the two runs of
        // turns: a run ends at the first that does not. With ==, the one
        // thread that does ends the turns.
        regionFast_ = "{ " + bindings(s.begin, s.end) +
                      (below ? "if (!(" + condition + ")) break; " + body
                             : "if (" + condition + ") { " + body + " zs_r.stop(); break; } ") +
                      " } ";
        // The same past the threads that have returned.
        regionFastSkipping_ = "{ " + bindings(s.begin, s.end) +
                              (below ? "if (!(" + condition + ")) { if (zs_it.wrap()) continue; break; } " + skippingBody
                                     : "if (" + condition + ") { " + skippingBody + " break; } ") +
                              " } ";
    }

    // The uniform and derived locals [from, to) names are in scope: not a
    // global of the same name, which a thread might change.
    bool localsInReach(std::size_t from, std::size_t to) const
    {
        for (std::size_t i = from; i < to; ++i) {
            const std::string w = t_.word(i);
            if (t_.identifier(i) && !t_.is(i - 1, ".") && (uniform_.count(w) != 0 || derived_.count(w) != 0) &&
                !visibleLocal(w))
                return false;
        }
        return true;
    }

    bool visibleLocal(const std::string& name) const
    {
        for (const std::vector<int>& scope : scopes_) {
            for (int index : scope) {
                if (locals_[static_cast<std::size_t>(index)].name == name) return true;
            }
        }
        return false;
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
        // Attributes before a declaration: not read here.
        if (t_.is(from, "__attribute__") || t_.is(from, "alignas") || t_.is(from, "__extension__") ||
            t_.is(from, "["))
            throw Unsplittable{};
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
            // Hoisted to the top: initialized before anything the kernel
            // does, so the initializer may read no parameter and call nothing.
            for (std::size_t i = from; i < end; ++i) {
                if (i != stop - 1 && t_.identifier(i) &&
                    (parameterNames_.count(t_.word(i)) != 0 || (t_.is(i + 1, "(") && !keyword(t_.word(i)))))
                    throw Unsplittable{};
            }
            bool perBlock = false;
            for (std::size_t i = from; i < stop; ++i) {
                perBlock = perBlock || t_.is(i, "thread_local");
                if (t_.is(i, "volatile")) volatileNames_.insert(name);
            }
            if (!perBlock) {
                hoisted_ += tokens(from, end, 0, nullptr);
                return;
            }
            // Thread-local storage of a loaded module costs a call per access:
            // reached through a reference taken once per block.
            const std::string storage = "zs_h" + std::to_string(++counter_);
            hoisted_ += tokens(from, stop - 1, 0, nullptr) + storage + " " + tokens(stop, end, 0, nullptr) +
                        " auto& " + name + " = *::zelvan_split::opaque(&" + storage + "); ";
            return;
        }
        if (assign != to && assign > from && t_.identifier(assign - 1) && !keyword(t_.word(assign - 1))) {
            const TypeShape shape = typeShape(from, assign - 1);
            if (shape == TypeShape::reference) throw Unsplittable{};
            if (shape == TypeShape::type) {
                if (comma != to) throw Unsplittable{};
                const std::string name = t_.word(assign - 1);
                const int index = declare(from, assign - 1, name, uniform_.count(name) != 0);
                Local& local = locals_[static_cast<std::size_t>(index)];
                if (derived_.count(name) != 0 && candidates_.at(name).name == assign - 1 &&
                    localsInReach(assign + 1, to)) {
                    local.derived = true;
                    local.init = tokens(assign + 1, to, 0, nullptr);
                    for (std::size_t i = assign + 1; i < to; ++i) {
                        if (t_.identifier(i) && !t_.is(i - 1, ".")) local.reads.insert(t_.word(i));
                    }
                    scopes_.back().push_back(index);
                    return;
                }
                const std::string init = "::zelvan_split::init< " + local.type + " >(";
                if (local.uniform)
                    blockLevel(assign + 1, to, "zs_u" + std::to_string(index) + " = " + init, ");");
                else
                    piece(assign + 1, to, "zs_s" + std::to_string(index) + "[zs_t] = " + init, ");");
                scopes_.back().push_back(index);
                return;
            }
        }
        if (assign == to && to > from + 1 && t_.identifier(to - 1) && !keyword(t_.word(to - 1))) {
            const TypeShape shape = typeShape(from, to - 1);
            if (shape == TypeShape::reference) throw Unsplittable{};
            if (shape == TypeShape::type) {
                if (comma != to) throw Unsplittable{};
                const std::string name = t_.word(to - 1);
                const int index = declare(from, to - 1, name, uniform_.count(name) != 0);
                scopes_.back().push_back(index);
                if (!locals_[static_cast<std::size_t>(index)].uniform && !arithmeticType(t_, from, to - 1) &&
                    !t_.is(to - 2, "*")) {
                    // A class type: its default constructor runs here, as in
                    // the declaration.
                    openRegion();
                    region_ += "::zelvan_split::defaultInit(zs_s" + std::to_string(index) + " + zs_t); ";
                    ++regionPieces_;
                }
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
        if (uniformExpression(from, to, uniform_))
            blockLevel(from, end, "", statement ? "" : ";");
        else
            piece(from, end, "", statement ? "" : ";");
    }

    int declare(std::size_t typeFrom, std::size_t typeTo, const std::string& name, bool uniform)
    {
        std::string type;
        for (std::size_t i = typeFrom; i < typeTo; ++i) {
            // A constructor reaching atomics, run where the order of the
            // threads is not followed.
            if (orderedFunctions_.count(t_.word(i)) != 0) throw Unsplittable{};
            type += t_.word(i) + " ";
        }
        const int slot = static_cast<int>(locals_.size());
        locals_.push_back(Local{name, type, slot, uniform, false, std::string(), {}});
        return slot;
    }

    const TokenText& t_;
    std::size_t parameters_;
    std::size_t open_;
    std::size_t close_;
    const std::set<std::string>& orderedFunctions_;  // reaching atomics or volatile accesses
    std::vector<Local> locals_;
    std::vector<std::vector<int>> scopes_;
    std::vector<std::size_t> scopeEnds_;
    std::vector<Following> following_;
    std::set<std::string> parameterNames_;
    std::set<std::string> volatileNames_;  // volatile parameters and statics
    std::set<std::string> uniformParameters_;
    std::map<std::string, Candidate> candidates_;
    std::vector<std::pair<std::size_t, std::size_t>> levels_;
    std::set<std::string> uniform_;
    std::set<std::string> threadX_;
    std::set<std::string> derived_;
    std::string hoisted_;
    std::string out_;
    std::string region_;
    std::set<std::string> regionNames_;
    std::string regionFast_;
    std::string regionFastSkipping_;
    std::string regionPrelude_;  // flags of the block-level code in the region
    bool regionAtomic_ = false;
    bool regionFromBarrier_ = true;
    bool atBarrier_ = true;  // no thread has run code since the last barrier
    int regionPieces_ = 0;
    bool regionOpen_ = false;
    bool regionReturns_ = false;
    bool fastReturns_ = false;
    int regionId_ = 0;
    int fastId_ = 0;
    int fastSkippingId_ = 0;
    int counter_ = 0;
};

}  // namespace

std::string splitBody(const TokenText& tokens, std::size_t parameters, std::size_t open, std::size_t close,
                      const std::set<std::string>& ordered)
{
    return Splitter(tokens, parameters, open, close, ordered).run();
}

}  // namespace kernel_split
}  // namespace zelvan
