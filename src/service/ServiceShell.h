#pragma once

#include "platform/ServiceControl.h"
#include "platform/ServiceHost.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace horalis {

// A service program as the shell sees it.
class IServiceProgram {
public:
    virtual ~IServiceProgram() = default;
    // What "/install" writes: its start command names the files of this run.
    virtual platform::ServiceDefinition Definition() const = 0;
    // Serves until asked to stop and returns the exit status. Stop, control
    // and reload requests come through `host`, which the program starts.
    virtual int Run(platform::IServiceHost& host) = 0;
};

struct ServiceProgramInfo {
    std::string programName; // in messages and "--version"
    std::string serviceName; // what the service manager knows it by
    std::string usage;       // "--help", marked with TrMark: shown through Tr
    // The options that name a file ("--config"); each file must exist.
    std::vector<std::string> fileOptions;
};

// The command line every service of ours understands, with the same
// switches and messages: "/install", "/uninstall", "/reinstall", "/start",
// "/restart", "/status", "--help", "--version", and running the service.
// `create` builds the program from the files named on the command line
// ("" where not named). Returns the exit status: 0 done, 1 failed, 2 a
// command line that cannot be used; "/status" answers as init scripts do
// (0 running, 3 not running, 4 unknown).
int RunServiceShell(
    const ServiceProgramInfo& info, const std::vector<std::string>& arguments,
    const std::function<std::unique_ptr<IServiceProgram>(const std::vector<std::string>& files)>&
        create);

// "3 running": a service state code and what it means.
std::string ServiceStateText(int state);

} // namespace horalis
