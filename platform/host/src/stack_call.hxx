// Call context of a stack gateway: stack positions 1..n are the inputs,
// later positions hold values the gateway creates.
#ifndef ZELVAN_HOST_STACK_CALL_HXX
#define ZELVAN_HOST_STACK_CALL_HXX

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal.hxx"

namespace orvane {

class StackCall {
public:
    StackCall(const std::string& name, types::typed_list& in, int retCount);

    char* name() { return &m_name[0]; }
    int* inputCount() { return &m_inputCount; }
    int* outputCount() { return &m_outputCount; }
    // Takes ownership. False for a position inside the inputs.
    bool create(int position, types::InternalType* value);
    // Where the stack position of result k goes (k < 1: a scratch slot).
    int* output(int k);
    // Moves the assigned results out, in result order; a result that refers
    // to an input is handed out as a copy. False for an unset position.
    bool returnArguments();
    void takeResults(types::typed_list& out);

private:
    std::string m_name;
    types::typed_list& m_in;
    int m_inputCount;
    int m_outputCount;
    std::map<int, std::unique_ptr<types::InternalType>> m_created;
    int m_scratch = 0;          // written through an invalid result number
    std::vector<int> m_outputs;  // stack position per result, 0 = unset
    std::vector<std::unique_ptr<types::InternalType>> m_results;
};

}  // namespace orvane

#endif
