// HoraSrv: answers the agents' template requests over TCP.
#include "server/NTService1.h"
#include "service/ServiceShell.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr const char* Usage =
    "Usage: HoraSrv [--config FILE] [--settings FILE]\n"
    "               [/install | /uninstall | /reinstall | /start | /restart | /status]\n"
    "\n"
    "Without a switch, runs the Horalis template server in the foreground until\n"
    "SIGTERM (under systemd as a Type=notify service); SIGHUP reads HoraSrv.INI again.\n"
    "\n"
    "  --config FILE    HoraSrv.INI to use (default: beside the program, else\n"
    "                   /etc/horalis/HoraSrv.INI)\n"
    "  --settings FILE  Settings.ini of the database (default: beside the program,\n"
    "                   else /etc/horalis/Settings.ini)\n"
    "  /install         install the systemd unit (with these files)\n"
    "  /uninstall       stop the service and remove its unit\n"
    "  /reinstall       remove and install again\n"
    "  /start           start the installed service\n"
    "  /restart         stop and start the installed service\n"
    "  /status          print the service's state code and its meaning\n"
    "  --help, --version\n";

} // namespace

int main(int argc, char** argv) {
    using horalis::TNTService1;
    const horalis::ServiceProgramInfo info{TNTService1::ServiceName, TNTService1::ServiceName,
                                           Usage, {"--config", "--settings"}};
    return horalis::RunServiceShell(
        info, std::vector<std::string>(argv + 1, argv + argc),
        [](const std::vector<std::string>& files) {
            return std::make_unique<TNTService1>(TNTService1::Options{files[0], files[1]});
        });
}
