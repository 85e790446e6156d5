// Fuzz target: any input either parses or raises SyntaxError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "syntax/parser.hxx"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string source(reinterpret_cast<const char*>(data), size);
    try {
        zelvan::parseProgram(source, "fuzz.zv");
    } catch (const zelvan::SyntaxError&) {
    }
    return 0;
}
