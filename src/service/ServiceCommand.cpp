/*
 * Turns a service program's command line into one ServiceCommand. Parse walks the arguments once
 * and gives help and version precedence over everything else. It fills one file slot per file
 * option and maps at most one switch through SwitchName and the Switches table. Only the first
 * error found is kept, and later arguments are then checked only for help or version.
 */
#include "service/ServiceCommand.h"

#include "core/Translation.h"

#include <algorithm>
#include <utility>

namespace horalis {

namespace {

using Action = ServiceCommand::Action;

// Names are upper case because SwitchName upper-cases the argument before it is compared here; a
// new switch needs a row here and its own Action value.
constexpr std::pair<const char*, Action> Switches[] = {
    {"INSTALL", Action::Install}, {"UNINSTALL", Action::Uninstall},
    {"REINSTALL", Action::Reinstall}, {"START", Action::Start},
    {"RESTART", Action::Restart}, {"STATUS", Action::Status},
};

} // namespace

std::string SwitchName(const std::string& argument) {
    // A second '-' marks a long option, so "--install" is not a switch, and "/" alone is too
    // short; only ASCII a to z are raised, so "-Start" becomes "START" and "/Status" becomes
    // "STATUS".
    if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-') || argument[1] == '-')
        return "";
    std::string name = argument.substr(1);
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

ServiceCommand ServiceCommand::Parse(const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& fileOptions) {
    ServiceCommand command;
    // One slot per file option, so files[k] always belongs to fileOptions[k], even when that
    // option is never named.
    command.files.assign(fileOptions.size(), "");
    bool actionGiven = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            // The reset drops an error, files or action gathered earlier, so help comes alone.
            command = {};
            command.action = Action::Help;
            return command;
        }
        if (argument == "--version") {
            command = {};
            command.action = Action::Version;
            return command;
        }
        if (!command.error.empty())
            continue; // help and version may still come
        const auto option = std::find(fileOptions.begin(), fileOptions.end(), argument);
        if (option != fileOptions.end()) {
            // A missing or empty value is an error, and i is not advanced, so that next argument
            // is still looked at, though only for help or version.
            if (i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                command.error = FormatText(Tr("{1} needs a file name"), {argument});
                continue;
            }
            command.files[static_cast<std::size_t>(option - fileOptions.begin())] =
                arguments[++i];
            continue;
        }
        // An argument that is not a switch gives "", which matches no row and so is reported as
        // unknown.
        const std::string name = SwitchName(argument);
        const auto known = std::find_if(std::begin(Switches), std::end(Switches),
                                        [&](const auto& entry) { return name == entry.first; });
        if (known == std::end(Switches)) {
            command.error = FormatText(Tr("unknown argument: {1}"), {argument});
        } else if (actionGiven) {
            command.error =
                FormatText(Tr("only one of the switches may be given: {1}"), {argument});
        } else {
            command.action = known->second;
            actionGiven = true;
        }
    }
    return command;
}

} // namespace horalis
