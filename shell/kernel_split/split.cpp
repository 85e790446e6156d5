// The rewriting of kernels with barriers (see split.hxx).
#include "kernel_split/split.hxx"

#include <set>

#include "kernel_split/barrier_calls.hxx"
#include "kernel_split/splitter.hxx"
#include "kernel_split/statements.hxx"
#include "kernel_split/tokens.hxx"

namespace zelvan {
namespace kernel_split {

// Finds the kernels' bodies, then copies the unit piece by piece with the rewritten bodies in
// place of the old ones. copied marks how far the input has been used and moves only after a
// success, so a kernel skipped for whatever reason keeps its text.
Outcome splitKernels(const std::string& preprocessed, const std::vector<std::string>& kernels)
{
    const TokenList list = tokenize(preprocessed);
    const TokenText t(preprocessed, list);
    struct Definition {
        std::string name;
        std::size_t parameters;  // '('
        std::size_t open;        // '{' and '}' of the body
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
            // A mere declaration has ';' here and is not recorded.
            if (close + 1 < t.size() && t.is(close + 1, "{"))
                definitions.push_back(Definition{name, i + 4, close + 1, t.closing(close + 1, t.size())});
        } catch (const Unsplittable&) {
        }
    }
    // All bodies must be known before the scan, or one kernel's own barriers would count as a
    // helper's.
    std::set<std::size_t> bodies;
    for (const Definition& d : definitions) bodies.insert(d.open);
    std::set<std::string> ordered;
    const std::set<std::string> reaching = barrierFunctions(t, bodies, &ordered);

    Outcome outcome;
    std::size_t copied = 0;
    for (const Definition& d : definitions) {
        if (reaching.count("") != 0) break;
        bool callsBarrier = false;
        for (std::size_t i = d.open; i < d.close; ++i) {
            // Named at all: sync<4>() or a pointer to it may call it.
            if (t.identifier(i) && reaching.count(t.word(i)) != 0) callsBarrier = true;
        }
        // A barrier inside a called function cannot become the end of a loop over the threads
        // here.
        if (callsBarrier) continue;
        std::string body;
        try {
            body = splitBody(t, d.parameters, d.open, d.close, ordered);
        } catch (const Unsplittable&) {
            continue;
        }
        if (body.empty()) continue;
        const Token& open = list.tokens[d.open];
        const Token& close = list.tokens[d.close];
        outcome.text.append(preprocessed, copied, open.offset - copied);
        outcome.text += body;
        // The specialization follows the body because it needs the kernel declared. The closing
        // line marker gives the code after it its original line numbers again.
        outcome.text += "\nnamespace simdevice { namespace detail { template <> struct ModuleKernelMode<&::" + d.name +
                        "> { static constexpr KernelMode value = KernelMode::block; }; } }\n# " +
                        std::to_string(close.line) + " " + list.files[close.file] + "\n";
        copied = close.offset + 1;
        outcome.split.push_back(d.name);
    }
    // With no kernel rewritten, copied is still 0 and this returns the input unchanged.
    outcome.text.append(preprocessed, copied, std::string::npos);
    return outcome;
}

}  // namespace kernel_split
}  // namespace zelvan
