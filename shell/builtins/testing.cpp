// Errors and the test helpers.
#include <cmath>

#include "builtins/args.hxx"
#include "builtins/builtins.hxx"
#include "eval/display.hxx"
#include "eval/operators.hxx"

namespace zelvan {

using types::InternalType;
using types::typed_list;

namespace {

// Newlines shown as \n so that a message stays on one line.
std::string quoted(const std::string& s) {
    // Only newlines are rewritten. Other characters, double quotes and backslashes included, are
    // copied as they are, so the result is meant for reading and not for parsing back.
    std::string out = "\"";
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else out += c;
    }
    return out + "\"";
}

// Renders a value for an error message. A single string is quoted on one line; string arrays and
// all other values go through compactText.
std::string shown(InternalType* v) {
    if (v->isString() && static_cast<types::String*>(v)->getSize() == 1)
        return quoted(orvane::toUtf8(static_cast<types::String*>(v)->get(0)));
    return compactText(v);
}

}  // namespace

// The assertions report failure by throwing ShellError and push no output when they pass.
void registerTestBuiltins(Interpreter& I) {
    I.addBuiltin("error", [](Interpreter& interp, typed_list& in, int, typed_list&) {
        args::count("error", in, 1, 1 << 20);
        std::string msg = args::text("error", in, 1);
        // With further arguments, a message with a conversion is their format;
        // otherwise a second argument is the error number.
        if (in.size() > 1 && msg.find('%') != std::string::npos) {
            // The whole argument list, format first, is passed to the sprintf builtin, so
            // error("bad %d", 3) raises "bad 3". The values are borrowed because the arguments
            // still belong to in. No error number can be given in this form.
            std::vector<Value> values;
            for (InternalType* v : in) values.push_back(Value::borrowed(v));
            std::vector<Value> text = interp.callFunction(interp.findFunction("sprintf"), values, 1);
            throw ShellError(orvane::toUtf8(static_cast<types::String*>(text.at(0).get())->get(0)));
        }
        // Without a conversion at most one further argument is allowed, and it is the number:
        // error("stop", 5) raises number 5, error("stop") raises 999. A message that contains %
        // never gets here when it has further arguments.
        args::count("error", in, 1, 2);
        int n = in.size() == 2 ? args::integer("error", in, 2) : 999;
        throw ShellError(msg, n);
    }, "error(msg [, n]), error(format, args...): raises an error (number n, default 999)");
    I.addBuiltin("lasterror", [](Interpreter&, typed_list& in, int nout, typed_list& out) {
        args::count("lasterror", in, 0, 0);
        const orvane::ErrorRecord& e = orvane::getLastError();
        out.push_back(new types::String(e.message.c_str()));
        // The number is pushed only when a second output was requested.
        if (nout > 1) out.push_back(new types::Double(e.number));
    }, "lasterror(), [msg, n] = lasterror(): message and number of the last error");
    I.addBuiltin("assert", [](Interpreter&, typed_list& in, int, typed_list&) {
        args::count("assert", in, 1, 2);
        Value c = Value::borrowed(in[0]);
        bool ok = false;
        try {
            // isTrue throws for a value that has no truth value. That error is replaced by one
            // that names assert and its first argument.
            ok = isTrue(c);
        } catch (const ShellError&) {
            args::wrongType("assert", 1, gettext_noop("A boolean or numeric condition"));
        }
        // The message argument is read only on failure, so a second argument that is not text goes
        // unnoticed while the condition holds.
        if (!ok)
            throw ShellError(in.size() == 2 ? args::text("assert", in, 2)
                                            : fillText(gettext("%s: the condition is false"), {"assert"}));
    }, "assert(cond [, msg]): fails unless cond is true");
    I.addBuiltin("assertEqual", [](Interpreter&, typed_list& in, int, typed_list&) {
        args::count("assertEqual", in, 2, 2);
        InternalType *a = in[0], *b = in[1];
        // The checks go from type to size to elements, so the message names the first and broadest
        // difference. The first argument is the actual value and the second the expected one,
        // which is why b comes before a in the messages.
        if (a->isUserType() || b->isUserType())
            throw ShellError(fillText(gettext("%s: values of type %s cannot be compared (use %s)"),
                                      {"assertEqual", num::typeName(a->isUserType() ? a : b), "gpuGetData"}));
        // The types must match even if the values do: assertEqual(int8(1), 1) fails here.
        if (a->getTypeStr() != b->getTypeStr())
            throw ShellError(fillText(gettext("%s: expected a %s value but got a %s: %s"),
                                      {"assertEqual", num::typeName(b), num::typeName(a), shown(a)}));
        if (num::dimsOf(a) != num::dimsOf(b))
            throw ShellError(
                fillText(gettext("%s: expected size %s but got %s: %s"),
                         {"assertEqual", num::dimsText(num::dimsOf(b)), num::dimsText(num::dimsOf(a)), shown(a)}));
        // nanEqual is true, so a result that is expected to contain NaN can be tested.
        if (!valuesEqual(a, b, true))
            throw ShellError(fillText(gettext("%s: expected %s but got %s"), {"assertEqual", shown(b), shown(a)}));
    }, "assertEqual(actual, expected): same type, size and elements (NaN equals NaN)");
    I.addBuiltin("assertClose", [](Interpreter&, typed_list& in, int, typed_list&) {
        args::count("assertClose", in, 2, 4);
        num::View a = args::numeric("assertClose", in, 1), b = args::numeric("assertClose", in, 2);
        double rtol = in.size() >= 3 ? args::scalar("assertClose", in, 3) : 1e-9;
        double atol = in.size() >= 4 ? args::scalar("assertClose", in, 4) : 0.0;
        // A scalar b serves as reference for every element of a. The reverse is not allowed: a
        // scalar a against a larger b is a size error.
        if (a.dims != b.dims && !b.isScalar())
            throw ShellError(fillText(gettext("%s: expected size %s but got %s"),
                                      {"assertClose", num::dimsText(b.dims), num::dimsText(a.dims)}));
        for (int i = 0; i < a.size; ++i) {
            int j = b.isScalar() ? 0 : i;
            double dr = a.re[i] - b.re[j], di = a.imAt(i) - b.imAt(j);
            // Distance and reference are magnitudes in the complex plane, so real and imaginary
            // errors are judged together and not part by part.
            double diff = std::sqrt(dr * dr + di * di);
            double ref = std::sqrt(b.re[j] * b.re[j] + b.imAt(j) * b.imAt(j));
            // Equal infinities need the exact test, since Inf - Inf is NaN and would fail the
            // tolerance. Two NaN are accepted on their real parts alone.
            bool same = (a.re[i] == b.re[j] && a.imAt(i) == b.imAt(j)) ||
                        (std::isnan(a.re[i]) && std::isnan(b.re[j]));
            // Written as a negated <= so that a NaN difference counts as a failure. With the
            // defaults, b = 1000 allows 1e-9 * 1000 = 1e-6, while b = 0 allows nothing but an
            // exact match unless atol is given.
            if (!same && !(diff <= atol + rtol * ref))
                throw ShellError(fillText(gettext("%s: element %d differs: expected %s but got %s"),
                                          {"assertClose", std::to_string(i + 1), shown(in[1]), shown(in[0])}));
        }
    }, "assertClose(a, b [, rtol [, atol]]): |a - b| <= atol + rtol*|b| element-wise (rtol 1e-9, atol 0)");
    I.addBuiltin("assertError", [](Interpreter& interp, typed_list& in, int, typed_list&) {
        args::count("assertError", in, 2, 3);
        std::string code = args::text("assertError", in, 1);
        std::string expected = args::text("assertError", in, 2);
        // -1 stands for no number given, and the check below skips negative values.
        int number = in.size() == 3 ? args::integer("assertError", in, 3) : -1;
        try {
            interp.runCode(code);
        } catch (const ShellError& e) {
            // Recorded before the comparisons, so it happens whether or not the error turns out to
            // be the expected one.
            Interpreter::recordError(e);
            // The whole message must match, not just a part of it. Both texts are quoted in the
            // report so that newlines and stray spaces show.
            if (e.what() != expected)
                throw ShellError(fillText(gettext("%s: expected the error %s but got %s"),
                                          {"assertError", quoted(expected), quoted(e.what())}));
            if (number >= 0 && e.number() != number)
                throw ShellError(fillText(gettext("%s: expected the error number %d but got %d"),
                                          {"assertError", std::to_string(number), std::to_string(e.number())}));
            return;
        }
        // Reached only when the code ran to its end. It stands outside the try block, so the
        // handler above cannot take this error for the expected one.
        throw ShellError(fillText(gettext("%s: no error raised by %s"), {"assertError", quoted(code)}));
    }, "assertError(code, msg [, n]): code must fail with exactly msg (and number n)");
}

}  // namespace zelvan
