#include "platform/windows/WindowsCommandLine.h"

#include "platform/windows/WideText.h"

#include <windows.h>

#include <shellapi.h>

namespace horalis::platform {

std::wstring WindowsCommandLine::QuoteArgument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each one is doubled,
        // and the quote itself escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // Before the closing quote, too.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

bool WindowsCommandLine::Build(const std::wstring& program,
                               const std::vector<std::wstring>& arguments,
                               std::wstring& commandLine) {
    // The program's name is read up to the next quote, without escapes; a
    // line break would end the command in some readers of it.
    if (program.empty() || program.find_first_of(L"\"\r\n") != std::wstring::npos)
        return false;
    commandLine = L"\"" + program + L"\"";
    for (const auto& argument : arguments)
        commandLine += L" " + QuoteArgument(argument);
    return true;
}

bool WindowsCommandLine::Build(const std::string& program,
                               const std::vector<std::string>& arguments,
                               std::wstring& commandLine) {
    std::vector<std::wstring> wide;
    wide.reserve(arguments.size());
    for (const auto& argument : arguments)
        wide.push_back(Widen(argument));
    return Build(Widen(program), wide, commandLine);
}

std::vector<std::wstring> WindowsCommandLine::Split(const std::wstring& commandLine) {
    std::vector<std::wstring> arguments;
    if (commandLine.empty())
        return arguments;
    int count = 0;
    wchar_t** list = CommandLineToArgvW(commandLine.c_str(), &count);
    if (list == nullptr)
        return arguments;
    for (int i = 1; i < count; ++i)
        arguments.emplace_back(list[i]);
    LocalFree(list);
    return arguments;
}

} // namespace horalis::platform
