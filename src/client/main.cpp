// HoraCli: the agent service, and with "/P" the Protector in the user's session.
#include "client/ClientDebug.h"
#include "client/HoraClient.h"
#include "core/ThisProduct.h"
#include "core/Translation.h"
#include "platform/FileSystem.h"
#include "platform/Processes.h"
#include "platform/Translation.h"
#include "protector/Protector.h"
#include "service/ServiceCommand.h"
#include "service/ServiceShell.h"

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

// Also the source of the manual page (help2man): keep it complete.
constexpr const char* Usage = horalis::TrMark(
    // TRANSLATORS: keep every line within 80 columns and the descriptions
    // aligned; option names, switches, file names and key names stay as they are.
    "Usage: HoraCli [--config FILE]\n"
    "  or:  HoraCli [--config FILE] /install | /reinstall\n"
    "  or:  HoraCli /uninstall | /start | /restart | /status\n"
    "  or:  HoraCli /P [--config FILE]\n"
    "  or:  HoraCli --help | --version\n"
    "\n"
    "The Horalis agent. Without a switch it runs as root in the foreground until\n"
    "SIGTERM, under systemd as a Type=notify service. It finds the user of the\n"
    "active desktop session, fetches the templates of that user and of this PC\n"
    "from HoraSrv at every logon, keeps the one in force as Template.hrl and starts\n"
    "the Protector in the session as that user. It answers the console's version\n"
    "and refresh queries over UDP (port 5971 unless HoraCli.INI says otherwise).\n"
    "SIGHUP reads HoraCli.INI again (a new UDP port applies at the next start).\n"
    "\n"
    "With /P it is the Protector: it applies Template.hrl every few seconds,\n"
    "closes browser windows that show a site the template blocks, and checks the\n"
    "clock against time servers. The agent starts it; it is not started by hand.\n"
    "\n"
    "Options:\n"
    "  --config FILE  HoraCli.INI to use (default: beside the program, else\n"
    "                 /etc/horalis/HoraCli.INI)\n"
    "  -h, --help     show this help and exit\n"
    "  --version      show the version and exit\n"
    "\n"
    "Switches:\n"
    "  /P             run as the Protector in the current desktop session (first\n"
    "                 argument only)\n"
    "  /install       install the systemd unit; its start command names the\n"
    "                 settings file given here\n"
    "  /uninstall     stop the service and remove its unit\n"
    "  /reinstall     remove the unit and install it again\n"
    "  /start         start the installed service\n"
    "  /restart       stop and start the installed service\n"
    "  /status        print the service's state code and its meaning: 0 unknown,\n"
    "                 1 not installed, 2 installed, neither running nor starting,\n"
    "                 3 running, 4 starting\n"
    "  /DEBUG, /INSTALL9X  do nothing and exit with status 0 (first argument only)\n"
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

// `hardenedError`: why the process could not refuse debugging ("" when it did).
int RunProtector(const std::vector<std::string>& arguments, const std::string& hardenedError) {
    using horalis::ServiceCommand;
    // "--config" is the only option that takes a file. files[0] holds its value and is empty when
    // it is absent.
    const ServiceCommand command = ServiceCommand::Parse(arguments, {"--config"});
    const std::string program = horalis::ClientProgramName;
    // Help goes to standard output in the current language, with status 0.
    if (command.action == ServiceCommand::Action::Help) {
        std::cout << horalis::Tr(Usage);
        return 0;
    }
    if (command.action == ServiceCommand::Action::Version) {
        // The version text is read from the running executable's file.
        std::cout << program << " "
                  << horalis::FileVersionText(horalis::platform::FileSystem().ExecutablePath())
                  << std::endl;
        return 0;
    }
    // A parse error, or any action other than a plain run, ends with status 2. When parsing gave
    // no error, the reason is that a switch followed /P.
    if (!command.error.empty() || command.action != ServiceCommand::Action::Run) {
        std::cerr << program << ": "
                  << horalis::FormatText(
                         // TRANSLATORS: {1} says why the command line cannot be used.
                         horalis::Tr("{1} (see --help)"),
                         {command.error.empty() ? horalis::Tr("/P takes no switch")
                                                : command.error})
                  << std::endl;
        return 2;
    }
    // An empty value falls back to the default settings file that the usage text describes.
    const std::string settingsFile =
        command.files[0].empty() ? horalis::ClientSettings::DefaultFile() : command.files[0];
    // Loaded first, so DebugLevel() below reflects this settings file.
    horalis::LoadDebugSettings(settingsFile);
    horalis::ProtectorOptions options;
    options.outputFolder = horalis::THoraClient::OutputFolder();
    options.settingsFile = settingsFile;
    options.debugLevel = horalis::DebugLevel();
    options.debugLog = [](const std::string& line) { horalis::DebugLog(line); };
    // Called after the folder, settings file and debug fields have been set.
    horalis::ReadProtectorSettings(settingsFile, options);
    // Failing to refuse debugging is only logged; the Protector runs anyway.
    if (!hardenedError.empty() && options.debugLog)
        options.debugLog(std::string(horalis::ProtectorLogPrefix) +
                         "Cannot refuse debugging: " + hardenedError);
    // The Protector takes its signals on its own loop.
    return horalis::RunProtector(options);
}

} // namespace

int main(int argc, char** argv) {
    // Started before anything is printed, so usage and error texts appear translated.
    horalis::platform::StartTranslation();
    // argv[0] is dropped; arguments[0] is the first real argument.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Only the first parameter picks the role.
    const std::string role = arguments.empty() ? "" : horalis::SwitchName(arguments[0]);
    // These two switches exit with status 0 without doing anything, as the usage text documents.
    if (role == "INSTALL9X" || role == "DEBUG")
        return 0;
    // SwitchName has already folded the letter case and the leading "-" or "/", so "/p" and "-P"
    // also select the Protector.
    if (role == "P") {
        // First of all: the user we run as must not debug, read or patch us.
        std::string refused;
        // Done before any argument is parsed or any file is read. Failing to do it does not stop
        // the launch; the reason is passed on.
        const bool hardened = horalis::platform::Processes().RefuseDebugging(&refused);
        try {
            // The arguments after /P go to RunProtector. An exception escaping it is printed to
            // standard error with status 1.
            return RunProtector({arguments.begin() + 1, arguments.end()},
                                hardened ? std::string() : refused);
        } catch (const std::exception& error) {
            std::cerr << horalis::ClientProgramName << ": " << error.what() << std::endl;
            return 1;
        }
    }
    using horalis::THoraClient;
    // The shell handles every other switch and the plain run, using this name, usage text and
    // "--config" as the file option.
    const horalis::ServiceProgramInfo info{
        horalis::ClientProgramName, THoraClient::ServiceName, Usage, {"--config"}};
    // The factory builds the agent with files[0], the value of "--config", as its settings path.
    return horalis::RunServiceShell(info, arguments, [](const std::vector<std::string>& files) {
        return std::make_unique<THoraClient>(THoraClient::Options{files[0]});
    });
}
