// HoraSrv: answers the agents' template requests over TCP.
#include "core/Translation.h"
#include "platform/Translation.h"
#include "server/NTService1.h"
#include "service/ServiceShell.h"

#include <memory>
#include <string>
#include <vector>

namespace {

// Also the source of the manual page (help2man): keep it complete.
constexpr const char* Usage = horalis::TrMark(
    // TRANSLATORS: keep every line within 80 columns and the descriptions
    // aligned; option names, switches, file names and key names stay as they are.
    "Usage: HoraSrv [--config FILE] [--settings FILE]\n"
    "  or:  HoraSrv [--config FILE] [--settings FILE] /install | /reinstall\n"
    "  or:  HoraSrv /uninstall | /start | /restart | /status\n"
    "  or:  HoraSrv --help | --version\n"
    "\n"
    "The Horalis template server. Without a switch it runs in the foreground and\n"
    "answers the agents over TCP (port 5970 unless HoraSrv.INI says otherwise) with\n"
    "the templates of the user who logs on and of the PC, read from the Horalis\n"
    "database. It runs until SIGTERM, under systemd as a Type=notify service that\n"
    "is ready once it listens; SIGHUP reads HoraSrv.INI again (Debug and\n"
    "DebugFileSize apply at once, other changes at the next start).\n"
    "\n"
    "Options:\n"
    "  --config FILE    HoraSrv.INI to use (default: beside the program, else\n"
    "                   /etc/horalis/HoraSrv.INI)\n"
    "  --settings FILE  Settings.ini naming the database (default: beside the\n"
    "                   program, else /etc/horalis/Settings.ini)\n"
    "  -h, --help       show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "Switches:\n"
    "  /install         install the systemd unit; its start command names the\n"
    "                   settings files given here\n"
    "  /uninstall       stop the service and remove its unit\n"
    "  /reinstall       remove the unit and install it again\n"
    "  /start           start the installed service\n"
    "  /restart         stop and start the installed service\n"
    "  /status          print the service's state code and its meaning: 0 unknown,\n"
    "                   1 not installed, 2 installed, neither running nor starting,\n"
    "                   3 running, 4 starting\n"
    "Switches are read in any letter case, and -install works as /install.\n"
    "\n"
    "Exit status:\n"
    "  0  the service ran and was stopped, or the switch did its work;\n"
    "     /status: running or starting\n"
    "  1  the service could not start (the reason is on standard error), or the\n"
    "     switch failed\n"
    "  2  the command line cannot be used, or a file it names does not exist\n"
    "  3  /status: not installed, or neither running nor starting\n"
    "  4  /status: the state is unknown\n");

} // namespace

// main hands the whole command line to the shared service shell.
int main(int argc, char** argv) {
    // Translation starts first, because parse errors, the usage text and the state texts are all
    // shown through Tr.
    horalis::platform::StartTranslation();
    using horalis::TNTService1;
    // The service name is both the name in messages and the name the service manager knows. Usage
    // is passed untranslated, and the shell translates it when --help asks. The order of the file
    // options fixes the order of the files the factory receives, with "--config" first.
    const horalis::ServiceProgramInfo info{
        TNTService1::ServiceName, TNTService1::ServiceName, Usage, {"--config", "--settings"}};
    // argv[0] is left out. main returns the shell's status unchanged: 0 done, 1 failed, 2 an
    // unusable command line, and 3 or 4 from /status.
    return horalis::RunServiceShell(
        info, std::vector<std::string>(argv + 1, argv + argc),
        [](const std::vector<std::string>& files) {
            // Called only to run, install or reinstall, and only after the command line parsed
            // without error, so files holds exactly two entries, with "" for an option not given.
            // files[0] is the config file and files[1] the settings file. The returned program is
            // held by the shell for the rest of that command.
            return std::make_unique<TNTService1>(TNTService1::Options{files[0], files[1]});
        });
}
