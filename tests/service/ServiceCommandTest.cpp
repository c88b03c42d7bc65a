/*
 * Table-driven tests of ServiceCommand::Parse and SwitchName. Each row gives a command line and
 * what Parse should make of it: an error text, and when that text is empty, also the action and
 * one file slot per file option. Switches take either mark and any letter case, a second switch or
 * an unknown word is an error, and a help or version request overrides every other argument,
 * mistakes included.
 */
#include "service/ServiceCommand.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace horalis {
namespace {

using Action = ServiceCommand::Action;

// The action and files of a row are compared only when its error is empty, so in error rows they
// are placeholders.
struct ParseCase {
    std::vector<std::string> arguments;
    Action action;
    // The slots follow the order of the option names handed to Parse, and an option not given
    // leaves "" in its slot; help and version rows expect no slots at all.
    std::vector<std::string> files; // for --config, --settings
    std::string error;              // "" when the command line is usable
};

TEST(ServiceCommandTest, ReadsSwitchesFilesAndMistakes) {
    const std::vector<ParseCase> cases = {
        {{}, Action::Run, {"", ""}, ""},
        {{"/install"}, Action::Install, {"", ""}, ""},
        {{"-UNINSTALL"}, Action::Uninstall, {"", ""}, ""},
        {{"/ReInstall"}, Action::Reinstall, {"", ""}, ""},
        {{"/start"}, Action::Start, {"", ""}, ""},
        {{"/restart"}, Action::Restart, {"", ""}, ""},
        {{"/status"}, Action::Status, {"", ""}, ""},
        {{"--config", "a.ini", "/install", "--settings", "b.ini"},
         Action::Install,
         {"a.ini", "b.ini"},
         ""},
        {{"--settings", "b.ini"}, Action::Run, {"", "b.ini"}, ""},
        // A file option without its file, or with an empty one.
        {{"--config"}, Action::Run, {"", ""}, "--config needs a file name"},
        {{"--config", ""}, Action::Run, {"", ""}, "--config needs a file name"},
        {{"/instal"}, Action::Run, {"", ""}, "unknown argument: /instal"},
        {{"--install"}, Action::Run, {"", ""}, "unknown argument: --install"},
        {{"install"}, Action::Run, {"", ""}, "unknown argument: install"},
        {{"/"}, Action::Run, {"", ""}, "unknown argument: /"},
        {{"/start", "/stop"}, Action::Start, {"", ""}, "unknown argument: /stop"},
        {{"/install", "/uninstall"},
         Action::Install,
         {"", ""},
         "only one of the switches may be given: /uninstall"},
        // Help and version win over everything, mistakes included.
        {{"/bogus", "--help"}, Action::Help, {}, ""},
        {{"/install", "-h"}, Action::Help, {}, ""},
        {{"--config", "a.ini", "--version"}, Action::Version, {}, ""},
    };
    for (const auto& c : cases) {
        // Each argument is bracketed so that an empty one, as in {"--config", ""}, still shows in
        // a failure message as "[]".
        std::string shown;
        for (const auto& argument : c.arguments)
            shown += "[" + argument + "] ";
        // Parse learns the file options from this list; the value after each one lands in the slot
        // of the same position.
        const ServiceCommand command = ServiceCommand::Parse(c.arguments, {"--config", "--settings"});
        EXPECT_EQ(command.error, c.error) << shown;
        if (c.error.empty()) {
            EXPECT_EQ(command.action, c.action) << shown;
            EXPECT_EQ(command.files, c.files) << shown;
        }
    }
}

// A switch is one leading "/" or "-" followed by at least one character that is not a mark; digits
// stay and letters are upper-cased, and anything else, a double dash included, gives "".
TEST(ServiceCommandTest, SwitchNamesAreUpperCasedWithoutTheirMark) {
    EXPECT_EQ(SwitchName("/p"), "P");
    EXPECT_EQ(SwitchName("-Debug"), "DEBUG");
    EXPECT_EQ(SwitchName("/INSTALL9X"), "INSTALL9X");
    for (const std::string notASwitch : {"", "/", "-", "P", "--config", "x/y"})
        EXPECT_EQ(SwitchName(notASwitch), "") << notASwitch;
}

} // namespace
} // namespace horalis
