// Command lines written for the service manager come back whole through the
// system's own parser.
#include "platform/windows/CommandLine.h"
#include "platform/windows/WideText.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace horalis::test {
namespace {

// Splits a line by the rule a started program uses, CommandLineToArgvW, and turns each wide word
// back into UTF-8. If the split fails, the list is null and the result is empty, which then fails
// the comparison.
std::vector<std::string> Parse(const std::string& line) {
    int count = 0;
    wchar_t** words = CommandLineToArgvW(platform::Widen(line).c_str(), &count);
    std::vector<std::string> result;
    for (int i = 0; words != nullptr && i < count; ++i)
        result.push_back(platform::Narrow(words[i]));
    LocalFree(words);
    return result;
}

TEST(CommandLine, ArgumentsComeBackUnchanged) {
    // Each inner list is one set of arguments. They cover an empty argument, quotes alone,
    // trailing and doubled backslashes before quotes, non-ASCII text, and shell signs that must
    // reach the program as plain text.
    const std::vector<std::vector<std::string>> cases = {
        {"--config", "C:\\Program Files\\Horalis\\HoraCli.INI"},
        {""},
        {"plain"},
        {"two words", "tab\there"},
        {"say \"hi\"", "\"", "\"\""},
        {"ends with\\", "C:\\folder\\", "\\\\server\\share\\"},
        {"back\\\"slash", "a\\\\\"b", "\\\\"},
        {"--config", "C:\\ünïcode földer\\x.ini"},
        {"/install", "& calc.exe", "| del", "%PATH%"},
    };
    const std::string program = "C:\\Program Files\\Horalis\\HoraCli.exe";
    for (const auto& arguments : cases) {
        const std::string line = platform::BuildCommandLine(program, arguments);
        // CommandLineToArgvW returns the program as its first word, so the program heads the
        // expected list.
        std::vector<std::string> expected = {program};
        expected.insert(expected.end(), arguments.begin(), arguments.end());
        EXPECT_EQ(Parse(line), expected) << line;
    }
}

TEST(CommandLine, ProgramPathsThatCannotBeWrittenAreRefused) {
    // An empty result stands for refusal. An empty path, an embedded quote and a line break cannot
    // be written as a program name.
    EXPECT_EQ(platform::BuildCommandLine("", {}), "");
    EXPECT_EQ(platform::BuildCommandLine("C:\\a\"b.exe", {}), "");
    EXPECT_EQ(platform::BuildCommandLine("C:\\a\nb.exe", {}), "");
}

} // namespace
} // namespace horalis::test
