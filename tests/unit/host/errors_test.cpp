/*
 * Checks the two records of an error: the last error, which stays readable, and the pending one,
 * which is gone once taken. An ast::InternalError sets only the first, Orvaneerror sets both. Both
 * records outlast a test, so the fixture clears them beforehand.
 */
#include <gtest/gtest.h>

#include "orvane_host.hxx"

namespace {

class ErrorState : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvane::clearLastError();
        orvane::clearPendingError();
    }
};

TEST_F(ErrorState, InternalErrorCarries999AndBecomesTheLastError)
{
    try {
        throw ast::InternalError("Invalid index.\n");
    } catch (const ast::InternalError& e) {
        EXPECT_STREQ(e.what(), "Invalid index.\n");
        EXPECT_EQ(e.getErrorMessage(), L"Invalid index.\n");
        EXPECT_EQ(e.getErrorNumber(), 999);
    }
    EXPECT_EQ(orvane::getLastError().message, L"Invalid index.\n");
    EXPECT_EQ(orvane::getLastError().number, 999);
    // Not a gateway error: nothing pending.
    EXPECT_FALSE(orvane::hasPendingError());

    const ast::InternalError wide(std::wstring(L"caf\u00e9 failed"), 42);
    EXPECT_STREQ(wide.what(), "caf\xc3\xa9 failed");
    EXPECT_EQ(orvane::getLastError().number, 42);
    const std::exception& base = wide;
    EXPECT_STREQ(base.what(), "caf\xc3\xa9 failed");
}

TEST_F(ErrorState, OrvaneerrorFormatsExactlyAndStaysPendingUntilTaken)
{
    // The argument ends in a newline and the format adds another, hence the two in the expected
    // message.
    EXPECT_EQ(Orvaneerror(999, "%s: %s\n", "gpuInit", "Initialization failed : Wrong platform ID.\n"), 999);
    ASSERT_TRUE(orvane::hasPendingError());
    EXPECT_EQ(orvane::getLastError().message, L"gpuInit: Initialization failed : Wrong platform ID.\n\n");

    Orvaneerror(7, "%s: argument #%d, %.1f%%\n", "f", 2, 0.5);
    auto pending = orvane::takePendingError();
    ASSERT_TRUE(pending.has_value());
    // The newer error replaces the older one.
    EXPECT_EQ(pending->message, L"f: argument #2, 0.5%\n");
    EXPECT_EQ(pending->number, 7);
    EXPECT_FALSE(orvane::hasPendingError());
    EXPECT_FALSE(orvane::takePendingError().has_value());
    // Taking the pending error leaves the last error in place.
    EXPECT_EQ(orvane::getLastError().number, 7);
}

TEST_F(ErrorState, LongMessagesAreNotCut)
{
    // Long enough to expose formatting into a fixed buffer of a few kilobytes.
    const std::string longText(5000, 'x');
    Orvaneerror(1, "%s", longText.c_str());
    EXPECT_EQ(orvane::takePendingError()->message.size(), 5000u);
}

}  // namespace
