/*
 * Lets C gateway functions read argument counts, create values and name their results through an
 * opaque context pointer, which is a StackCall. A gateway checks its counts, creates values at
 * positions after the inputs, writes the position of each result through assignOutputVariable, and
 * then calls returnArguments. That step gathers the results in order, and takeResults afterwards
 * passes them to the output list. Count errors are left as a translated pending error rather than
 * thrown.
 */
#include <libintl.h>

#include <cstdio>
#include <string>

#include "api_orvane.h"
#include "bool.hxx"
#include "charEncoding.h"
#include "context.hxx"
#include "double.hxx"
#include "function.hxx"
#include "lasterror.hxx"
#include "localization.h"
#include "stack_call.hxx"

namespace orvane {

StackCall::StackCall(const std::string& name, types::typed_list& in, int retCount)
    : m_name(name), m_in(in), m_inputCount(static_cast<int>(in.size())), m_outputCount(retCount)
{
}

// With two inputs the first usable position is 3. Creating at a position already in use destroys
// the earlier value.
bool StackCall::create(int position, types::InternalType* value)
{
    // Ownership is taken before the check, so a refused value is freed too.
    std::unique_ptr<types::InternalType> owned(value);
    if (position <= m_inputCount) {
        return false;
    }
    m_created[position] = std::move(owned);
    return true;
}

int* StackCall::output(int k)
{
    if (k < 1) {
        m_scratch = 0;
        return &m_scratch;
    }
    // Growing may move the storage: write through a returned pointer before asking for a higher
    // result number. Skipped results stay 0, which returnArguments rejects.
    if (m_outputs.size() < static_cast<size_t>(k)) {
        m_outputs.resize(static_cast<size_t>(k), 0);
    }
    return &m_outputs[static_cast<size_t>(k) - 1];
}

bool StackCall::returnArguments()
{
    std::vector<std::unique_ptr<types::InternalType>> results;
    for (int position : m_outputs) {
        if (position >= 1 && position <= m_inputCount) {
            // An input stays in the caller's list, so the result is a clone, and one input may
            // serve several results.
            results.emplace_back(m_in[static_cast<size_t>(position) - 1]->clone());
            continue;
        }
        const auto found = m_created.find(position);
        // An empty pointer means that an earlier result already took this value: a created
        // position can be returned only once.
        if (found == m_created.end() || !found->second) {
            return false;
        }
        results.push_back(std::move(found->second));
    }
    // Reached only when every position resolved, so a failed call leaves m_results as it was.
    m_results = std::move(results);
    return true;
}

void StackCall::takeResults(types::typed_list& out)
{
    for (auto& value : m_results) {
        // release gives up ownership, leaving the raw pointer to the receiver of the list.
        out.push_back(value.release());
    }
    m_results.clear();
}

namespace {

StackCall* callOf(void* context)
{
    return static_cast<StackCall*>(context);
}

std::string format(const char* pattern, const char* name, int a, int b)
{
    char buffer[512];
    // Text beyond 511 characters is cut off. A pattern with a single %d ignores the surplus b.
    std::snprintf(buffer, sizeof buffer, pattern, name, a, b);
    return buffer;
}

// Returns 1 when the count lies within min and max, both included, and 0 after setting the pending
// error.
int checkCount(void* context, int count, int min, int max, bool input)
{
    if (count >= min && count <= max) {
        return 1;
    }
    StackCall* call = callOf(context);
    // gettext_noop marks the formats for the message catalogue.
    const char* fixed = input ? gettext_noop("%s: Wrong number of input argument(s): %d expected.\n")
                              : gettext_noop("%s: Wrong number of output argument(s): %d expected.\n");
    const char* range = input ? gettext_noop("%s: Wrong number of input argument(s): %d to %d expected.\n")
                              : gettext_noop("%s: Wrong number of output argument(s): %d to %d expected.\n");
    // The catalogue is consulted here, at run time; equal limits choose the wording with one
    // number.
    const std::string text =
        min == max ? format(dgettext("zelvan", fixed), call->name(), min, 0)
                   : format(dgettext("zelvan", range), call->name(), min, max);
    setPendingError(toWide(text), input ? 77 : 78);
    return 0;
}

}  // namespace
}  // namespace orvane

extern "C" int addCStackFunction(const wchar_t* name, GW_C_FUNC func, const wchar_t* module)
{
    symbol::Context::getInstance()->addFunction(types::Function::createFunction(name, func, module));
    return 0;
}

extern "C" int checkInputArgument(void* pvApiCtx, int min, int max)
{
    return orvane::checkCount(pvApiCtx, *orvane::callOf(pvApiCtx)->inputCount(), min, max, true);
}

extern "C" int checkOutputArgument(void* pvApiCtx, int min, int max)
{
    return orvane::checkCount(pvApiCtx, *orvane::callOf(pvApiCtx)->outputCount(), min, max, false);
}

// The pointer leads to the live count, not a copy: a write through it changes what later checks
// and position tests see.
extern "C" int* getNbInputArgument(void* pvApiCtx)
{
    return orvane::callOf(pvApiCtx)->inputCount();
}

extern "C" int* getNbOutputArgument(void* pvApiCtx)
{
    return orvane::callOf(pvApiCtx)->outputCount();
}

// Unlike the count checks, 0 means success here and 1 a refused position; create disposes of the
// new object in that case.
extern "C" int createScalarBoolean(void* pvApiCtx, int position, int value)
{
    return orvane::callOf(pvApiCtx)->create(position, new types::Bool(value != 0 ? 1 : 0)) ? 0 : 1;
}

extern "C" int createScalarDouble(void* pvApiCtx, int position, double value)
{
    return orvane::callOf(pvApiCtx)->create(position, new types::Double(value)) ? 0 : 1;
}

extern "C" int* assignOutputVariable(void* pvApiCtx, int k)
{
    return orvane::callOf(pvApiCtx)->output(k);
}

extern "C" int returnArguments(void* pvApiCtx)
{
    return orvane::callOf(pvApiCtx)->returnArguments() ? 0 : 1;
}
