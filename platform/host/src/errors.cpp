/*
 * Holds the process-wide error state in two slots: the last error, kept until replaced or cleared,
 * and a pending one that waits to be taken. Orvaneerror formats its message and sets both through
 * setPendingError, whereas constructing an InternalError records only the last error, as the
 * exception itself carries the failure.
 */
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "Orvaneerror.h"
#include "c_numeric.hxx"
#include "charEncoding.h"
#include "internal_error.hxx"
#include "lasterror.hxx"

namespace orvane {
namespace {
struct ErrorState {
    ErrorRecord last;
    std::optional<ErrorRecord> pending;
};

ErrorState& state()
{
    static ErrorState errors;
    return errors;
}
}  // namespace

void setLastError(const std::wstring& message, int number)
{
    state().last = ErrorRecord{message, number};
}

const ErrorRecord& getLastError()
{
    return state().last;
}

void clearLastError()
{
    state().last = ErrorRecord{};
}

void setPendingError(const std::wstring& message, int number)
{
    state().pending = ErrorRecord{message, number};
    setLastError(message, number);
}

bool hasPendingError()
{
    return state().pending.has_value();
}

std::optional<ErrorRecord> takePendingError()
{
    std::optional<ErrorRecord> taken;
    // Swapping with an empty optional clears the slot; a plain move would leave it engaged, and
    // hasPendingError would stay true.
    taken.swap(state().pending);
    return taken;
}

void clearPendingError()
{
    state().pending.reset();
}

}  // namespace orvane

namespace ast {

InternalError::InternalError(const std::string& message, int number)
    : m_message(orvane::toWide(message)), m_narrow(message), m_number(number)
{
    orvane::setLastError(m_message, m_number);
}

InternalError::InternalError(const std::wstring& message, int number)
    : m_message(message), m_narrow(orvane::toUtf8(message)), m_number(number)
{
    orvane::setLastError(m_message, m_number);
}

}  // namespace ast

extern "C" int Orvaneerror(int number, const char* format, ...)
{
    const orvane::CNumericScope numbers;
    va_list args;
    va_start(args, format);
    va_list copy;
    // The measuring pass uses up its argument list, so the second pass needs one of its own.
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        std::vector<char> buffer(static_cast<size_t>(length) + 1);
        std::vsnprintf(buffer.data(), buffer.size(), format, args);
        text.assign(buffer.data(), static_cast<size_t>(length));
    }
    va_end(args);
    // Reached even when formatting gives nothing: the error is then pending with an empty message.
    orvane::setPendingError(orvane::toWide(text), number);
    return number;
}
