/*
 * Converts between wide strings and UTF-8, for C++ callers as strings and for C callers as heap
 * blocks. Malformed input does not stop a conversion: U+FFFD takes the place of what cannot be
 * represented or decoded. The wide side is treated as one code point per wchar_t, without
 * surrogate pairs. Blocks returned by the C functions come from malloc and are to be released with
 * MyHeapFree.
 */
#include <cstdlib>
#include <cstring>
#include <string>

#include "charEncoding.h"
#include "heap.h"

namespace orvane {

std::string toUtf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        // Where wchar_t is signed, a negative value becomes a huge one here and fails the range
        // test below.
        auto c = static_cast<unsigned long>(wc);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte holds the high bits and each following byte six more: U+00E9 gives C3
            // A9, and U+20AC in the next branch gives E2 82 AC.
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring toWide(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        size_t extra = 0;
        unsigned long c = 0;
        // Smallest code point that needs this sequence length; it exposes overlong forms such as
        // C0 80, which decodes to 0, below 0x80.
        unsigned long minimum = 0;
        if (b < 0x80) {
            c = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            c = b & 0x1F;
            minimum = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            c = b & 0x0F;
            minimum = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            c = b & 0x07;
            minimum = 0x10000;
        } else {
            // A stray continuation byte or an impossible lead byte.
            out += wchar_t(0xFFFD);
            ++i;
            continue;
        }
        // Tests that the last continuation byte lies inside the text before any is read.
        bool valid = i + extra < n;
        for (size_t k = 1; valid && k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) {
                valid = false;
            } else {
                c = (c << 6) | (s[i + k] & 0x3F);
            }
        }
        if (!valid || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            // Only the lead byte is consumed, so decoding resumes at the very next byte. A text
            // ending in E2 82 therefore yields two U+FFFD, one for each byte.
            out += wchar_t(0xFFFD);
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += extra + 1;
    }
    return out;
}

}  // namespace orvane

extern "C" char* wide_string_to_UTF8(const wchar_t* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    // The text is read up to its terminating zero; the extra element allocated below holds the
    // terminator of the copy.
    const std::string narrow = orvane::toUtf8(text);
    char* copy = static_cast<char*>(std::malloc(narrow.size() + 1));
    if (copy != nullptr) {
        std::memcpy(copy, narrow.c_str(), narrow.size() + 1);
    }
    return copy;
}

extern "C" wchar_t* to_wide_string(const char* text)
{
    if (text == nullptr) {
        return nullptr;
    }
    const std::wstring wide = orvane::toWide(text);
    auto* copy = static_cast<wchar_t*>(std::malloc((wide.size() + 1) * sizeof(wchar_t)));
    // A failed allocation is reported as null, the same result as for null input.
    if (copy != nullptr) {
        std::memcpy(copy, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
    }
    return copy;
}

extern "C" void MyHeapFree(void* block)
{
    // Pairs with the malloc calls above; a null block is accepted.
    std::free(block);
}
