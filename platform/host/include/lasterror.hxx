// The host's error state: the last error, and the error a gateway reported
// that the interpreter has yet to raise.
#ifndef ZELVAN_HOST_LASTERROR_HXX
#define ZELVAN_HOST_LASTERROR_HXX

#include <optional>
#include <string>

namespace orvane {

struct ErrorRecord {
    std::wstring message;
    int number = 0;
};

void setLastError(const std::wstring& message, int number);
const ErrorRecord& getLastError();
void clearLastError();

// Set by Orvaneerror and the stack API's checks; also made the last error.
void setPendingError(const std::wstring& message, int number);
bool hasPendingError();
// Returns the pending error and clears it.
std::optional<ErrorRecord> takePendingError();
void clearPendingError();

}  // namespace orvane

#endif
