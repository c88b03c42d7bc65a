#include "platform/windows/CommandLine.h"

namespace horalis::platform {

std::string QuoteCommandArgument(const std::string& argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there they are doubled,
        // and the quote itself escaped.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // Before the closing quote they are doubled too.
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

std::string BuildCommandLine(const std::string& program,
                             const std::vector<std::string>& arguments) {
    if (program.empty() || program.find_first_of("\"\r\n") != std::string::npos)
        return "";
    std::string line = "\"" + program + "\"";
    for (const auto& argument : arguments)
        line += " " + QuoteCommandArgument(argument);
    return line;
}

} // namespace horalis::platform
