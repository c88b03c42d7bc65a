#pragma once

#include <string>
#include <vector>

namespace horalis {

// What a service program of ours was asked to do on its command line.
struct ServiceCommand {
    enum class Action { Run, Install, Uninstall, Reinstall, Start, Restart, Status, Help, Version };

    Action action = Action::Run;
    // The files named with the program's file options, in their order; ""
    // where an option was not given.
    std::vector<std::string> files;
    // Not empty: the command line cannot be used, and this says why.
    std::string error;

    // Switches start with "/" or "-" and are read without regard to case
    // ("/install", "-START"); "--help" (or "-h") and "--version" win over
    // everything else; each file option ("--config") takes the next
    // argument. A second action is an error, as is anything unknown.
    static ServiceCommand Parse(const std::vector<std::string>& arguments,
                                const std::vector<std::string>& fileOptions);
};

// The switch without its "/" or "-", upper-cased: "/install" is "INSTALL";
// "" when `argument` is not a switch.
std::string SwitchName(const std::string& argument);

} // namespace horalis
