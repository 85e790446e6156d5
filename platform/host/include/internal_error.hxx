// The interpreter error raised by value operations.
#ifndef ZELVAN_HOST_INTERNAL_ERROR_HXX
#define ZELVAN_HOST_INTERNAL_ERROR_HXX

#include <exception>
#include <string>

namespace ast {

class InternalError : public std::exception {
public:
    // Narrow messages are UTF-8. Construction records the last error.
    explicit InternalError(const std::string& message, int number = 999);
    explicit InternalError(const std::wstring& message, int number = 999);
    explicit InternalError(const char* message, int number = 999) : InternalError(std::string(message), number) {}
    explicit InternalError(const wchar_t* message, int number = 999) : InternalError(std::wstring(message), number) {}

    const char* what() const noexcept override { return m_narrow.c_str(); }
    const std::wstring& getErrorMessage() const { return m_message; }
    int getErrorNumber() const { return m_number; }

private:
    std::wstring m_message;
    std::string m_narrow;
    int m_number;
};

}  // namespace ast

#endif
