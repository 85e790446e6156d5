/* Conversions between wide strings and UTF-8. */
#ifndef ZELVAN_HOST_CHARENCODING_H
#define ZELVAN_HOST_CHARENCODING_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* New strings, released with MyHeapFree; null for a null argument.
   Invalid UTF-8 bytes become U+FFFD. */
char* wide_string_to_UTF8(const wchar_t* text);
wchar_t* to_wide_string(const char* text);

#ifdef __cplusplus
}

#include <string>

namespace orvane {
std::string toUtf8(const std::wstring& text);
std::wstring toWide(const std::string& text);
}  // namespace orvane
#endif

#endif
