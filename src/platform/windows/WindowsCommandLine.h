#pragma once

#include <string>
#include <vector>

namespace horalis::platform {

// A command line that the C runtime's parser (and CommandLineToArgvW) splits
// back into exactly `program` and `arguments`: nothing is ever handed to a
// shell, so no character has a meaning beyond the quoting rules.
class WindowsCommandLine {
public:
    // One argument, quoted where it must be: empty, or holding white space or
    // a quote. Backslashes are doubled only before a quote.
    static std::wstring QuoteArgument(const std::wstring& argument);
    // The program always in quotes (its path may hold spaces), then the
    // arguments. false when the program's name itself holds a quote, which
    // no quoting can carry.
    static bool Build(const std::wstring& program, const std::vector<std::wstring>& arguments,
                      std::wstring& commandLine);
    // The same from UTF-8 texts.
    static bool Build(const std::string& program, const std::vector<std::string>& arguments,
                      std::wstring& commandLine);
    // The arguments of a command line as the system splits it, the program
    // left out.
    static std::vector<std::wstring> Split(const std::wstring& commandLine);
};

} // namespace horalis::platform
