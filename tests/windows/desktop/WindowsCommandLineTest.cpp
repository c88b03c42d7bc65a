/*
 * Tests WindowsCommandLine's QuoteArgument, Build and Split against each other. Each argument must
 * be quoted exactly as the table expects, and a line built from it must split back into that
 * argument and a marker. A program path that no quoting can carry (empty, or holding a quote or a
 * line break) makes Build fail.
 */
#include "platform/windows/WindowsCommandLine.h"

#include <gtest/gtest.h>

namespace horalis::platform {
namespace {

TEST(WindowsCommandLineTest, QuotesOnlyWhatTheParserWouldSplitAndSplitsItBack) {
    struct Case {
        std::wstring argument;
        std::wstring quoted;
    };
    // Each pair is an argument and its expected quoting. A trailing backslash inside quotes is
    // doubled, so "C:\Program Files\" ends in two backslashes before the closing quote, while text
    // without spaces, even with a trailing backslash or shell signs such as & and %PATH%, stays
    // bare.
    const Case cases[] = {
        {L"plain", L"plain"},
        {L"", L"\"\""},
        {L"two words", L"\"two words\""},
        {L"tab\there", L"\"tab\there\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"C:\\Program Files\\", L"\"C:\\Program Files\\\\\""},
        {L"back\\\\\"quote", L"\"back\\\\\\\\\\\"quote\""},
        {L"C:\\no\\spaces\\", L"C:\\no\\spaces\\"},
        {L"&|<>^%PATH%", L"&|<>^%PATH%"},
        {L"\\\\server\\share\\", L"\\\\server\\share\\"},
        {L"C:\\\u00fcn\u00efcode f\u00f6lder\\x.ini", L"\"C:\\\u00fcn\u00efcode f\u00f6lder\\x.ini\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WindowsCommandLine::QuoteArgument(c.argument), c.quoted);
        // The system's own parser gets the argument back.
        std::wstring line;
        ASSERT_TRUE(
            WindowsCommandLine::Build(L"C:\\Program Files\\x.exe", {c.argument, L"after"}, line));
        const auto split = WindowsCommandLine::Split(line);
        // Exactly two items are expected: the program name is not among them, and the trailing
        // "after" shows that no backslash swallowed a closing quote.
        ASSERT_EQ(split.size(), 2u) << line;
        EXPECT_EQ(split[0], c.argument) << line;
        EXPECT_EQ(split[1], L"after") << line;
    }
}

TEST(WindowsCommandLineTest, RefusesAProgramNameNoQuotingCanCarry) {
    std::wstring line;
    EXPECT_FALSE(WindowsCommandLine::Build(L"C:\\a\" b.exe", {}, line));
    EXPECT_FALSE(WindowsCommandLine::Build(L"", {}, line));
    EXPECT_FALSE(WindowsCommandLine::Build(L"C:\\a\nb.exe", {}, line));
}

} // namespace
} // namespace horalis::platform
