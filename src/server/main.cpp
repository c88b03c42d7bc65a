// HoraSrv: answers the agents' template requests over TCP.
#include "core/ThisProduct.h"
#include "platform/FileSystem.h"
#include "platform/ServiceHost.h"
#include "server/NTService1.h"

#include <cstring>
#include <iostream>
#include <string>

namespace {

void PrintHelp() {
    std::cout
        << "Usage: HoraSrv [--config FILE] [--settings FILE] [/install | /uninstall | /start]\n"
           "\n"
           "Without a switch, runs the Horalis template server in the foreground until\n"
           "SIGTERM (under systemd as a Type=notify service).\n"
           "\n"
           "  --config FILE    HoraSrv.INI to use (default: beside the program, else\n"
           "                   /etc/horalis/HoraSrv.INI)\n"
           "  --settings FILE  Settings.ini of the database (default: beside the program,\n"
           "                   else /etc/horalis/Settings.ini)\n"
           "  /install         install the systemd unit (with these files)\n"
           "  /uninstall       remove the systemd unit\n"
           "  /start           start the installed service\n"
           "  --help, --version\n";
}

bool SameSwitch(const char* argument, const char* name) {
    return (argument[0] == '/' || argument[0] == '-') && strcasecmp(argument + 1, name) == 0;
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread and before the database library: stop signals are
    // then taken by the service host.
    horalis::platform::PrepareServiceProcess();

    horalis::TNTService1::Options options;
    enum class Action { Run, Install, Uninstall, Start } action = Action::Run;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            PrintHelp();
            return 0;
        }
        if (argument == "--version") {
            std::cout << "HoraSrv "
                      << horalis::FileVersionText(horalis::platform::FileSystem().ExecutablePath())
                      << std::endl;
            return 0;
        }
        if ((argument == "--config" || argument == "--settings") && i + 1 < argc) {
            (argument == "--config" ? options.configFile : options.databaseSettingsFile) =
                argv[++i];
        } else if (SameSwitch(argv[i], "install")) {
            action = Action::Install;
        } else if (SameSwitch(argv[i], "uninstall")) {
            action = Action::Uninstall;
        } else if (SameSwitch(argv[i], "start")) {
            action = Action::Start;
        } else {
            std::cerr << "HoraSrv: unknown argument: " << argument << " (see --help)" << std::endl;
            return 2;
        }
    }

    try {
        horalis::TNTService1 service(options);
        switch (action) {
        case Action::Install:
            return service.Install();
        case Action::Uninstall:
            return service.Uninstall();
        case Action::Start:
            return service.StartInstalled();
        case Action::Run:
            break;
        }
        service.NtServiceStart();
        auto host = horalis::platform::CreateServiceHost();
        return service.NtServiceExecute(*host);
    } catch (const std::exception& error) {
        std::cerr << "HoraSrv: " << error.what() << std::endl;
        return 1;
    }
}
