#pragma once

#include <string>
#include <vector>

namespace horalis::platform {

// One argument written so that the C runtime's and CommandLineToArgvW's
// parsing give it back unchanged (spaces, quotes, trailing backslashes).
std::string QuoteCommandArgument(const std::string& argument);

// A program path (always in quotes: the first word is parsed without
// escapes, so a path holding a quote cannot be written) and its arguments.
// Empty when the program's path cannot be written.
std::string BuildCommandLine(const std::string& program, const std::vector<std::string>& arguments);

} // namespace horalis::platform
