/*
 * Checks conversion between wide strings and UTF-8 in both directions, the treatment of malformed
 * bytes, and message lookup when no translation is installed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <memory>

#include "orvane_host.hxx"

namespace {

// Lets unique_ptr give converted strings back through MyHeapFree, even when an ASSERT leaves the
// test early.
struct HeapFree {
    void operator()(void* block) const { MyHeapFree(block); }
};

TEST(TextConversion, RoundTripsNonAscii)
{
    struct Case {
        const wchar_t* wide;
        const char* utf8;
    };
    // The rows cover sequences of one to four bytes. The literal before "10" is split so that the
    // digits aren't read as part of the hex escape.
    const Case cases[] = {
        {L"", ""},
        {L"gpuInit", "gpuInit"},
        {L"caf\u00e9", "caf\xc3\xa9"},
        {L"\u20ac10", "\xe2\x82\xac" "10"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<char, HeapFree> narrow(wide_string_to_UTF8(c.wide));
        ASSERT_NE(narrow, nullptr);
        EXPECT_STREQ(narrow.get(), c.utf8);
        std::unique_ptr<wchar_t, HeapFree> wide(to_wide_string(c.utf8));
        ASSERT_NE(wide, nullptr);
        EXPECT_EQ(std::wcscmp(wide.get(), c.wide), 0) << c.utf8;
    }
    EXPECT_EQ(wide_string_to_UTF8(nullptr), nullptr);
    EXPECT_EQ(to_wide_string(nullptr), nullptr);
}

TEST(TextConversion, InvalidUtf8BecomesReplacementCharacters)
{
    EXPECT_EQ(orvane::toWide("a\xff" "b"), L"a\ufffd" L"b");
    // Truncated sequence, overlong encoding of '/'.
    EXPECT_EQ(orvane::toWide("\xe2\x82"), L"\ufffd\ufffd");
    // 0xc0 can't start a valid sequence and 0xaf can't stand alone, so each byte gives its own
    // replacement.
    EXPECT_EQ(orvane::toWide("\xc0\xaf"), L"\ufffd\ufffd");
}

TEST(TextConversion, StringValuesTakeUtf8)
{
    types::String s("\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(s.get(0), L"\u00e9t\u00e9");
    s.set(0, L"w");
    EXPECT_EQ(s.get(0), L"w");
}

TEST(Localization, GettextGivesTheEnglishTextWithoutACatalogue)
{
    orvane::initLocalization();
    const char* format = "%s: Wrong number of input argument(s): %d expected.\n";
    EXPECT_STREQ(gettext(format), format);
    // A null argument asks for the current domain without changing it.
    EXPECT_STREQ(textdomain(nullptr), "zelvan");
}

}  // namespace
