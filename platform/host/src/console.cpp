#include "console.hxx"

#include <unistd.h>

#include <cerrno>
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
// Straight to the descriptor after what stdio holds, so that a write cut by a
// signal (Ctrl-C while a long display drains into a terminal) goes on where it
// stopped instead of dropping the rest and marking stdout failed. A real
// failure (a full disk) is left to stdio, which records it in stdout's error
// flag for the shell's exit status.
void writeOut(const std::string& text)
{
    std::fflush(stdout);
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, at, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            std::fwrite(at, 1, left, stdout);
            std::fflush(stdout);
            return;
        }
        at += written;
        left -= static_cast<std::size_t>(written);
    }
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
        writeOut(text);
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
