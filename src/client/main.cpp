// HoraCli: the agent service, and with "/P" the Protector in the user's session.
#include "client/ClientDebug.h"
#include "client/HoraClient.h"
#include "core/ThisProduct.h"
#include "platform/FileSystem.h"
#include "platform/ServiceHost.h"
#include "protector/Protector.h"

#include <strings.h>

#include <exception>
#include <iostream>
#include <string>

namespace {

void PrintHelp() {
    std::cout << "Usage: HoraCli [--config FILE] [/install | /uninstall | /reinstall | /start |\n"
                 "                /restart]\n"
                 "       HoraCli /P [--config FILE]\n"
                 "\n"
                 "Without a switch, runs the Horalis client service in the foreground until\n"
                 "SIGTERM (under systemd as a Type=notify service).\n"
                 "\n"
                 "  --config FILE  HoraCli.INI to use (default: beside the program, else\n"
                 "                 /etc/horalis/HoraCli.INI)\n"
                 "  /P             run the Protector in the current desktop session\n"
                 "  /install       install the systemd unit (with this settings file)\n"
                 "  /uninstall     remove the systemd unit\n"
                 "  /reinstall     remove and install again\n"
                 "  /start         start the installed service\n"
                 "  /restart       stop and start the installed service\n"
                 "  /DEBUG, /INSTALL9X  do nothing\n"
                 "  --help, --version\n";
}

bool SameSwitch(const std::string& argument, const char* name) {
    return argument.size() > 1 && (argument[0] == '/' || argument[0] == '-') &&
           strcasecmp(argument.c_str() + 1, name) == 0;
}

int RunProtector(const std::string& settingsFile) {
    horalis::LoadDebugSettings(settingsFile);
    horalis::ProtectorOptions options;
    options.outputFolder = horalis::THoraClient::OutputFolder();
    options.settingsFile = settingsFile;
    options.debugLevel = horalis::DebugLevel();
    options.debugLog = [](const std::string& line) { horalis::DebugLog(line); };
    horalis::ReadProtectorSettings(settingsFile, options);
    return horalis::RunProtector(options);
}

} // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    // Only the first parameter picks the role.
    if (SameSwitch(first, "INSTALL9X") || SameSwitch(first, "DEBUG"))
        return 0;
    const bool protector = SameSwitch(first, "P");

    enum class Action { Run, Install, Uninstall, Reinstall, Start, Restart } action = Action::Run;
    std::string configFile;
    for (int i = protector ? 2 : 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            PrintHelp();
            return 0;
        }
        if (argument == "--version") {
            std::cout << horalis::ClientProgramName << " "
                      << horalis::FileVersionText(horalis::platform::FileSystem().ExecutablePath())
                      << std::endl;
            return 0;
        }
        if (argument == "--config" && i + 1 < argc) {
            configFile = argv[++i];
        } else if (!protector && SameSwitch(argument, "install")) {
            action = Action::Install;
        } else if (!protector && SameSwitch(argument, "uninstall")) {
            action = Action::Uninstall;
        } else if (!protector && SameSwitch(argument, "reinstall")) {
            action = Action::Reinstall;
        } else if (!protector && SameSwitch(argument, "start")) {
            action = Action::Start;
        } else if (!protector && SameSwitch(argument, "restart")) {
            action = Action::Restart;
        } else {
            std::cerr << horalis::ClientProgramName << ": unknown argument: " << argument
                      << " (see --help)" << std::endl;
            return 2;
        }
    }

    try {
        if (protector) {
            // Before any thread: the Protector takes its signals on its own loop.
            return RunProtector(configFile.empty() ? horalis::ClientSettings::DefaultFile()
                                                   : configFile);
        }
        // Before any thread: stop signals are then taken by the service host.
        horalis::platform::PrepareServiceProcess();
        horalis::THoraClient client({configFile});
        switch (action) {
        case Action::Install:
            return client.Install();
        case Action::Uninstall:
            return client.Uninstall();
        case Action::Reinstall:
            return client.Reinstall();
        case Action::Start:
            return client.StartInstalled();
        case Action::Restart:
            return client.Restart();
        case Action::Run:
            break;
        }
        auto host = horalis::platform::CreateServiceHost();
        return client.Run(*host);
    } catch (const std::exception& error) {
        std::cerr << horalis::ClientProgramName << ": " << error.what() << std::endl;
        return 1;
    }
}
