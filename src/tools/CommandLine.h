#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace horalis::tools {

// Exit statuses of every command.
inline constexpr int ExitOk = 0;
inline constexpr int ExitFailure = 1; // the work failed: unreadable file, database error, ...
inline constexpr int ExitUsage = 2;   // the command line was wrong

inline constexpr const char* ProgramName = "horalis-admin";

// Thrown by commands for a bad command line; reported on one line, exit 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Thrown by commands when the work fails; reported on one line, exit 1.
class CommandFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandStreams {
    std::ostream& out;
    std::ostream& err;
};

// One command: the words that name it ("template", "new"), what follows them,
// a one-line summary for the overview and the full help text. `run` gets the
// arguments after the words and returns the exit status; it may throw
// UsageError or CommandFailure instead.
struct Command {
    std::vector<std::string> words;
    std::string synopsis;
    std::string summary;
    std::string help;
    std::function<int(const std::vector<std::string>& args, CommandStreams& io)> run;
};

class CommandRegistry {
public:
    void Add(Command command);
    // The command with the most leading words matching `args`; null if none.
    const Command* Find(const std::vector<std::string>& args) const;
    const std::vector<Command>& Commands() const { return m_commands; }

private:
    std::vector<Command> m_commands;
};

// Options a command accepts: "--name" followed by `values` words (0 for a
// flag). Only repeatable options may be given more than once. "--name=value"
// is accepted for one-value options; "--" ends the options.
struct OptionSpec {
    std::string name;
    int values = 0;
    bool repeatable = false;
};

class ParsedArguments {
public:
    std::vector<std::string> positionals;

    bool Has(const std::string& name) const { return m_options.count(name) != 0; }
    // The single value of a one-value option, or `fallback` when absent.
    std::string Value(const std::string& name, const std::string& fallback = "") const;
    // Every occurrence of an option, each with its values, in command-line order.
    const std::vector<std::vector<std::string>>& Occurrences(const std::string& name) const;

    void Add(const std::string& name, std::vector<std::string> values) {
        m_options[name].push_back(std::move(values));
    }

private:
    std::map<std::string, std::vector<std::vector<std::string>>> m_options;
};

// Throws UsageError for unknown options, missing values and repeats.
ParsedArguments ParseArguments(const std::vector<std::string>& args,
                               const std::vector<OptionSpec>& specs);

// Requires exactly `count` positional arguments, named in the message.
void RequirePositionals(const ParsedArguments& parsed, std::size_t count, const std::string& what);

// A JSON string literal. Valid UTF-8 passes through; a byte that is not part
// of a valid UTF-8 sequence is written as the code point of the same value
// (its Latin-1 reading), so the result is always valid JSON.
std::string JsonQuote(std::string_view text);

// A JSON array of already written `elements`, one per line, indented by
// `indent` and two more blanks; no line break after the closing bracket.
void WriteJsonArray(std::ostream& out, const std::vector<std::string>& elements,
                    const std::string& indent = "");

// The text with control characters and invalid UTF-8 bytes shown as \xNN,
// for one-line human-readable output.
std::string Printable(std::string_view text);

// Runs the program: --help, --help-all, --version, or the command named by the leading
// arguments. Errors are one line on `err` ("horalis-admin: ...").
int RunCommandLine(const CommandRegistry& registry, const std::vector<std::string>& args,
                   std::ostream& out, std::ostream& err);

} // namespace horalis::tools
