// Which functions of a unit reach __syncthreads() (see barrier_calls.hxx).
#include "kernel_split/barrier_calls.hxx"

#include <map>
#include <vector>

namespace zelvan {
namespace kernel_split {

namespace {

// Matches by prefix, so a user's own atomicFoo counts as well. Such a false hit can only make the
// rewriting more cautious.
bool orderedAccess(const std::string& word) { return word.compare(0, 6, "atomic") == 0 || word == "volatile"; }

}  // namespace

// Works on names alone: one pass records for each function body the identifiers it mentions, then
// the set of functions with a barrier is grown backwards through these mentions. Overloads share
// one entry, so a barrier in one of them marks them all.
std::set<std::string> barrierFunctions(const TokenText& t, const std::set<std::size_t>& kernelBodies,
                                       std::set<std::string>* ordered)
{
    std::map<std::string, std::set<std::string>> calls;
    std::set<std::string> direct;
    std::set<std::string> directOrdered;
    std::set<std::string> outside;
    std::set<std::string> kernels;  // named by the module's table
    std::vector<std::size_t> parens;
    std::map<std::size_t, std::size_t> openingOf;  // ')' -> '('
    // Parentheses are paired beforehand so that the scan, on meeting a '{', can jump back over a
    // parameter list to the function's name.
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
            // In f(int a) const { the walk back skips const, finds ')' and takes the word before
            // its '('. Braces of namespaces and classes fail this test and only raise the depth.
            if (functionDepth < 0 && i > 0) {
                std::size_t before = i - 1;
                while (before > 0 && (t.is(before, "const") || t.is(before, "noexcept") || t.is(before, "override")))
                    --before;
                if (t.is(before, ")") && openingOf.count(before) != 0 && openingOf[before] > 0 &&
                    t.identifier(openingOf[before] - 1)) {
                    functionDepth = depth;
                    function = t.word(openingOf[before] - 1);
                    kernel = kernelBodies.count(i) != 0;
                    if (kernel) kernels.insert(function);
                }
            }
            ++depth;
        } else if (t.is(i, "}")) {
            --depth;
            // A function opened at depth 1 raises it to 2, so its own '}' is the first to bring it
            // back to 1.
            if (depth == functionDepth) functionDepth = -1;
        } else if (functionDepth >= 0 && t.identifier(i)) {
            if (t.is(i, "__syncthreads")) {
                // A kernel's own barriers are left out, but its mentions are recorded below, so it
                // can still be reached through a helper.
                if (!kernel) direct.insert(function);
            } else {
                if (!kernel && orderedAccess(t.word(i))) directOrdered.insert(function);
                // Any name: a template called as f<N>() or a function
                // whose address is taken may be called.
                calls[function].insert(t.word(i));
            }
        } else if (functionDepth < 0 && t.is(i, "__syncthreads") && !(i > 0 && t.is(i - 1, "void"))) {
            direct.insert("");  // somewhere this scan cannot place
        } else if (functionDepth < 0 && t.identifier(i) && !(i + 1 < t.size() && t.is(i + 1, "("))) {
            // Outside functions, a name not declared or called here: a
            // pointer to a function (or to one of its instances) may be
            // taken in an initializer.
            outside.insert(t.word(i));
        }
    }
    const auto close = [&calls](std::set<std::string> reach) {
        // Repeats until a pass adds nothing. If a calls b, b calls c and c has the barrier, the
        // first pass adds b, the second a. Recursion does no harm, as names are only added.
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
    };
    std::set<std::string> reach = close(direct);
    if (ordered != nullptr) *ordered = close(directOrdered);
    // With void (*p)() = sync; at file level, any function might call sync through p, so the whole
    // unit is given up. Kernels are exempt because the module's table names them.
    for (const std::string& name : outside) {
        if (reach.count(name) != 0 && kernels.count(name) == 0) reach.insert("");
    }
    return reach;
}

}  // namespace kernel_split
}  // namespace zelvan
