/*
 * Parses and dispatches the tool's command line. A CommandRegistry holds commands, each identified
 * by its leading words. RunCommandLine handles --help, --help-all and --version when they come
 * first, then picks the command whose words are the longest match at the start of the arguments
 * and passes it the remaining arguments. The command's run function parses those with
 * ParseArguments. A UsageError becomes exit status 2 with a pointer to the help, and any other
 * std::exception becomes exit status 1. Printable and JsonQuote escape text for the terminal and
 * for JSON: valid UTF-8 passes through, while control bytes and invalid bytes become hex escapes.
 */
#include "tools/CommandLine.h"

#include "core/Utf8.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cstdio>

namespace horalis::tools {
namespace {

std::string Join(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) {
        if (!text.empty())
            text += ' ';
        text += word;
    }
    return text;
}

// Length of the valid UTF-8 sequence at `i`, or 0 when the byte there does not
// start one.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    // DecodeUtf8 returns the length of the sequence. The decoded code point itself is not needed
    // here.
    char32_t ignored = 0;
    return DecodeUtf8(text, i, ignored);
}

// Formats the low byte as two uppercase hex digits, so 0x1B gives "1B". Three bytes of buffer hold
// the two digits and the terminator.
std::string Hex2(unsigned value) {
    char buffer[3];
    std::snprintf(buffer, sizeof buffer, "%02X", value & 0xFF);
    return buffer;
}

void PrintExitStatus(std::ostream& out) {
    out << "\nExit status:\n"
        << "  0  success\n"
        << "  1  failure (one line per problem on standard error)\n"
        << "  2  bad command line\n";
}

void PrintUsage(std::ostream& out) {
    out << "Usage: " << ProgramName << " COMMAND [ARGUMENTS]\n"
        << "  or:  " << ProgramName << " COMMAND --help\n"
        << "  or:  " << ProgramName << " --help | --help-all | --version\n\n"
        << "Administration of Horalis templates, users, computers and agents.\n"
        << "--help lists the commands, --help-all shows the help of every command.\n";
}

void PrintOverview(const CommandRegistry& registry, std::ostream& out,
                   const std::vector<std::string>& prefix) {
    if (prefix.empty()) {
        PrintUsage(out);
        out << "\nCommands:\n";
    } else {
        out << "Commands of '" << Join(prefix) << "':\n";
    }
    // A command is listed when its first words equal the prefix. An empty prefix lists every
    // command, in the order they were added.
    for (const auto& command : registry.Commands()) {
        if (command.words.size() < prefix.size() ||
            !std::equal(prefix.begin(), prefix.end(), command.words.begin()))
            continue;
        out << "  " << ProgramName << " " << Join(command.words) << " " << command.synopsis
            << "\n      " << command.summary << "\n";
    }
    PrintExitStatus(out);
}

// A command's summary and its full help, ending with a line break.
void PrintSummaryAndHelp(const Command& command, std::ostream& out) {
    out << command.summary << "\n";
    if (!command.help.empty())
        out << "\n" << command.help;
    // Makes the output end with exactly one line break, whether or not the help text has one. With
    // empty help, only the summary line is printed.
    if (!command.help.empty() && command.help.back() != '\n')
        out << "\n";
}

void PrintCommandHelp(const Command& command, std::ostream& out) {
    out << "Usage: " << ProgramName << " " << Join(command.words) << " " << command.synopsis
        << "\n\n";
    PrintSummaryAndHelp(command, out);
}

// Every command's help under a heading of its own: the source of the
// manual page.
void PrintAllHelp(const CommandRegistry& registry, std::ostream& out) {
    PrintUsage(out);
    for (const auto& command : registry.Commands()) {
        out << "\n"
            << ProgramName << " " << Join(command.words) << ":\n"
            << "  " << ProgramName << " " << Join(command.words) << " " << command.synopsis
            << "\n\n";
        PrintSummaryAndHelp(command, out);
    }
    PrintExitStatus(out);
}

// Scanning stops at "--", so a "--help" after it is a positional argument, just as in
// ParseArguments.
bool AsksForHelp(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg == "--")
            return false;
        if (arg == "--help" || arg == "-h")
            return true;
    }
    return false;
}

} // namespace

// Commands keep the order in which they were added, and help prints them in that order. Duplicate
// word lists are not rejected.
void CommandRegistry::Add(Command command) {
    m_commands.push_back(std::move(command));
}

// Picks the longest word list that matches the start of the arguments exactly, letter case
// included. Between matches of equal length, the first one added wins, because the comparison is
// strict.
const Command* CommandRegistry::Find(const std::vector<std::string>& args) const {
    const Command* best = nullptr;
    for (const auto& command : m_commands) {
        if (command.words.size() > args.size())
            continue;
        if (!std::equal(command.words.begin(), command.words.end(), args.begin()))
            continue;
        if (best == nullptr || command.words.size() > best->words.size())
            best = &command;
    }
    return best;
}

// Returns the first value of the last occurrence. It gives the fallback when the option is absent
// or when that occurrence has no values, as for a flag such as --all.
std::string ParsedArguments::Value(const std::string& name, const std::string& fallback) const {
    const auto found = m_options.find(name);
    if (found == m_options.end() || found->second.empty() || found->second.back().empty())
        return fallback;
    return found->second.back().front();
}

const std::vector<std::vector<std::string>>&
ParsedArguments::Occurrences(const std::string& name) const {
    // A static empty vector lets the function return a reference that stays valid even when the
    // option was never given.
    static const std::vector<std::vector<std::string>> none;
    const auto found = m_options.find(name);
    return found == m_options.end() ? none : found->second;
}

// An argument that does not start with "--" is positional, unless it starts with "-" and is longer
// than one character: then it is an unknown option. So "-" alone is positional, and "-x" is
// rejected. After "--", every argument is positional.
ParsedArguments ParseArguments(const std::vector<std::string>& args,
                               const std::vector<OptionSpec>& specs) {
    ParsedArguments parsed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
            if (!optionsEnded && arg.size() > 1 && arg[0] == '-')
                throw UsageError("unknown option " + arg);
            parsed.positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::vector<std::string> values;
        // "--name=VALUE" is split at the first '=', so the value may itself contain '='. This form
        // is accepted only for options that take exactly one value.
        const auto equals = arg.find('=');
        if (equals != std::string::npos) {
            name = arg.substr(0, equals);
            values.push_back(arg.substr(equals + 1));
        }
        const auto spec = std::find_if(specs.begin(), specs.end(),
                                       [&](const OptionSpec& s) { return s.name == name; });
        if (spec == specs.end())
            throw UsageError("unknown option " + name);
        if (equals != std::string::npos && spec->values != 1)
            throw UsageError(name + " does not take '=VALUE'");
        if (!spec->repeatable && parsed.Has(name))
            throw UsageError(name + " given more than once");
        // The values are taken from the following arguments whatever they look like. In "--expect
        // --json", for example, "--json" becomes the version.
        while (static_cast<int>(values.size()) < spec->values) {
            if (++i >= args.size())
                throw UsageError(name + " needs " + std::to_string(spec->values) +
                                 (spec->values == 1 ? " value" : " values"));
            values.push_back(args[i]);
        }
        parsed.Add(name, std::move(values));
    }
    return parsed;
}

// The number of positionals must be exactly `count`. When there are too many, the first extra one
// is named in the error.
void RequirePositionals(const ParsedArguments& parsed, std::size_t count, const std::string& what) {
    if (parsed.positionals.size() < count)
        throw UsageError("missing " + what);
    if (parsed.positionals.size() > count)
        throw UsageError("unexpected argument '" + parsed.positionals[count] + "'");
}

std::string JsonQuote(std::string_view text) {
    std::string quoted = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    quoted += "\\u00" + Hex2(c);
                else
                    quoted += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            quoted += "\\u00" + Hex2(c);
            ++i;
        } else {
            quoted.append(text.substr(i, length));
            i += length;
        }
    }
    return quoted + "\"";
}

// Each element goes on its own line, indented by `indent` plus two spaces, and the closing bracket
// is at `indent`. An empty list gives "[]". No line break follows, so callers write it.
void WriteJsonArray(std::ostream& out, const std::vector<std::string>& elements,
                    const std::string& indent) {
    out << "[";
    for (std::size_t i = 0; i < elements.size(); ++i)
        out << (i == 0 ? "\n" : ",\n") << indent << "  " << elements[i];
    out << (elements.empty() ? "]" : "\n" + indent + "]");
}

// Same scan as JsonQuote, but every control byte, tab and newline included, becomes \xHH, and no
// quotes are added. "a\tb" becomes "a\x09b", which keeps tab-separated output and error lines
// intact.
std::string Printable(std::string_view text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F)
                shown += "\\x" + Hex2(c);
            else
                shown += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            shown += "\\x" + Hex2(c);
            ++i;
        } else {
            shown.append(text.substr(i, length));
            i += length;
        }
    }
    return shown;
}

int RunCommandLine(const CommandRegistry& registry, const std::vector<std::string>& args,
                   std::ostream& out, std::ostream& err) {
    const auto usage = [&](const std::string& message) {
        err << ProgramName << ": " << message << " (see '" << ProgramName << " --help')\n";
        return ExitUsage;
    };
    if (args.empty())
        return usage("no command given");
    // The global flags count only as the first argument. Later on, --help is a command's help
    // request.
    if (args[0] == "--help" || args[0] == "-h") {
        PrintOverview(registry, out, {});
        return ExitOk;
    }
    if (args[0] == "--help-all") {
        PrintAllHelp(registry, out);
        return ExitOk;
    }
    if (args[0] == "--version") {
        // Reads the version from this program's own file. An empty result gives exit status 1.
        const std::string version = FileVersionText(platform::FileSystem().ExecutablePath());
        if (version.empty()) {
            err << ProgramName << ": cannot read the version of this program's file\n";
            return ExitFailure;
        }
        out << ProgramName << " " << version << "\n";
        return ExitOk;
    }

    const Command* command = registry.Find(args);
    if (command == nullptr) {
        // "template --help" lists that group; anything else is unknown.
        std::vector<std::string> prefix;
        // The candidate group is the run of leading arguments that are neither empty nor start
        // with '-'.
        for (const auto& arg : args) {
            if (arg.empty() || arg[0] == '-')
                break;
            prefix.push_back(arg);
        }
        // A group is a prefix that some longer command starts with. "agent --help" lists the agent
        // commands. "agent" alone says it needs a subcommand. "agent statuz" forms no prefix of
        // any command, so it is reported as an unknown command.
        const bool isGroup =
            !prefix.empty() &&
            std::any_of(registry.Commands().begin(), registry.Commands().end(),
                        [&](const Command& c) {
                            return c.words.size() > prefix.size() &&
                                   std::equal(prefix.begin(), prefix.end(), c.words.begin());
                        });
        if (isGroup && AsksForHelp(args)) {
            PrintOverview(registry, out, prefix);
            return ExitOk;
        }
        return usage(isGroup ? "'" + Join(prefix) + "' needs a subcommand"
                             : "unknown command '" + Printable(Join(prefix)) + "'");
    }

    // The command's own words are dropped, so run and ParseArguments see only its arguments.
    const std::vector<std::string> rest(
        args.begin() + static_cast<std::ptrdiff_t>(command->words.size()), args.end());
    if (AsksForHelp(rest)) {
        PrintCommandHelp(*command, out);
        return ExitOk;
    }
    CommandStreams io{out, err};
    try {
        return command->run(rest, io);
    } catch (const UsageError& error) {
        err << ProgramName << " " << Join(command->words) << ": " << Printable(error.what())
            << " (see '" << ProgramName << " " << Join(command->words) << " --help')\n";
        return ExitUsage;
    } catch (const std::exception& error) {
        err << ProgramName << " " << Join(command->words) << ": " << Printable(error.what())
            << "\n";
        return ExitFailure;
    }
}

} // namespace horalis::tools
