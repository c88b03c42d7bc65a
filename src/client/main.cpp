// HoraCli: the agent service, and with "/P" the Protector in the user's session.
#include "client/ClientDebug.h"
#include "client/HoraClient.h"
#include "core/ThisProduct.h"
#include "platform/FileSystem.h"
#include "protector/Protector.h"
#include "service/ServiceCommand.h"
#include "service/ServiceShell.h"

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* Usage =
    "Usage: HoraCli [--config FILE]\n"
    "               [/install | /uninstall | /reinstall | /start | /restart | /status]\n"
    "       HoraCli /P [--config FILE]\n"
    "\n"
    "Without a switch, runs the Horalis client service in the foreground until\n"
    "SIGTERM (under systemd as a Type=notify service); SIGHUP reads HoraCli.INI again.\n"
    "\n"
    "  --config FILE  HoraCli.INI to use (default: beside the program, else\n"
    "                 /etc/horalis/HoraCli.INI)\n"
    "  /P             run the Protector in the current desktop session\n"
    "  /install       install the systemd unit (with this settings file)\n"
    "  /uninstall     stop the service and remove its unit\n"
    "  /reinstall     remove and install again\n"
    "  /start         start the installed service\n"
    "  /restart       stop and start the installed service\n"
    "  /status        print the service's state code and its meaning\n"
    "  /DEBUG, /INSTALL9X  do nothing\n"
    "  --help, --version\n";

int RunProtector(const std::vector<std::string>& arguments) {
    using horalis::ServiceCommand;
    const ServiceCommand command = ServiceCommand::Parse(arguments, {"--config"});
    const std::string program = horalis::ClientProgramName;
    if (command.action == ServiceCommand::Action::Help) {
        std::cout << Usage;
        return 0;
    }
    if (command.action == ServiceCommand::Action::Version) {
        std::cout << program << " "
                  << horalis::FileVersionText(horalis::platform::FileSystem().ExecutablePath())
                  << std::endl;
        return 0;
    }
    if (!command.error.empty() || command.action != ServiceCommand::Action::Run) {
        std::cerr << program << ": "
                  << (command.error.empty() ? "/P takes no switch" : command.error)
                  << " (see --help)" << std::endl;
        return 2;
    }
    const std::string settingsFile =
        command.files[0].empty() ? horalis::ClientSettings::DefaultFile() : command.files[0];
    horalis::LoadDebugSettings(settingsFile);
    horalis::ProtectorOptions options;
    options.outputFolder = horalis::THoraClient::OutputFolder();
    options.settingsFile = settingsFile;
    options.debugLevel = horalis::DebugLevel();
    options.debugLog = [](const std::string& line) { horalis::DebugLog(line); };
    horalis::ReadProtectorSettings(settingsFile, options);
    // The Protector takes its signals on its own loop.
    return horalis::RunProtector(options);
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Only the first parameter picks the role.
    const std::string role = arguments.empty() ? "" : horalis::SwitchName(arguments[0]);
    if (role == "INSTALL9X" || role == "DEBUG")
        return 0;
    if (role == "P") {
        try {
            return RunProtector({arguments.begin() + 1, arguments.end()});
        } catch (const std::exception& error) {
            std::cerr << horalis::ClientProgramName << ": " << error.what() << std::endl;
            return 1;
        }
    }
    using horalis::THoraClient;
    const horalis::ServiceProgramInfo info{horalis::ClientProgramName, THoraClient::ServiceName,
                                           Usage, {"--config"}};
    return horalis::RunServiceShell(info, arguments, [](const std::vector<std::string>& files) {
        return std::make_unique<THoraClient>(THoraClient::Options{files[0]});
    });
}
