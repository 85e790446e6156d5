#include "console.hxx"

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

#include "c_numeric.hxx"
#include "orvaneprint.h"

namespace orvane {
namespace {
ConsoleSink& sink()
{
    static ConsoleSink current;
    return current;
}
}  // namespace

ConsoleSink setConsoleSink(ConsoleSink next)
{
    return std::exchange(sink(), std::move(next));
}

void consoleWrite(const std::string& text)
{
    if (sink()) {
        sink()(text);
    } else {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
}

}  // namespace orvane

extern "C" void orvaneprint(const char* format, ...)
{
    const orvane::CNumericScope numbers;
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        orvane::consoleWrite(std::string(buffer.data(), static_cast<size_t>(length)));
    }
    va_end(args);
}
