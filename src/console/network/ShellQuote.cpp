/*
 * Quotes words for a POSIX shell by wrapping each one in single quotes, and joins the quoted words
 * with single blanks into one command line.
 */
#include "console/network/ShellQuote.h"

namespace horalis {

std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        // A quote cannot be escaped inside single quotes, so it's becomes 'it'\''s'. An empty word
        // gives '' and still counts as one argument.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string ShellCommand(const std::vector<std::string>& words) {
    std::string command;
    for (const auto& word : words) {
        if (!command.empty())
            command += ' ';
        command += ShellQuote(word);
    }
    return command;
}

} // namespace horalis
