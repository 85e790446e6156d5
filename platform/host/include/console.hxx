// Where the host console goes: standard output by default; tests and the
// shell may redirect it.
#ifndef ZELVAN_HOST_CONSOLE_HXX
#define ZELVAN_HOST_CONSOLE_HXX

#include <functional>
#include <string>

namespace orvane {

using ConsoleSink = std::function<void(const std::string& text)>;

// Installs a sink for console text and returns the previous one; an empty
// sink restores standard output.
ConsoleSink setConsoleSink(ConsoleSink sink);
// Writes text to the console as orvaneprint does.
void consoleWrite(const std::string& text);

}  // namespace orvane

#endif
