#pragma once

#include <string>
#include <vector>

namespace horalis {

// One word for a POSIX shell, taken literally whatever it holds: wrapped in
// single quotes, each single quote inside written as '\''. Remote commands
// are built only from fixed text and words quoted this way.
std::string ShellQuote(const std::string& word);

// The words quoted and joined by blanks.
std::string ShellCommand(const std::vector<std::string>& words);

} // namespace horalis
