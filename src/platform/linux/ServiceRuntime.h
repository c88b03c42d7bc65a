#pragma once

#include <chrono>
#include <string>
#include <vector>

// What the Linux service helpers share: where units and control sockets
// live, the control socket's client side, and running the service manager's
// command-line tool.
namespace horalis::platform::service_runtime {

// Folder of the services' control sockets: HORALIS_RUNTIME_DIR, else
// /run/horalis.
std::string RuntimeFolder();
// Folder of installed unit files: HORALIS_UNIT_DIR, else /etc/systemd/system.
std::string UnitFolder();
std::string UnitFile(const std::string& serviceName);
// The unit a package installed (/usr/lib/systemd/system or /lib/systemd/system),
// which systemd reads when UnitFile is absent; empty when there is none or
// HORALIS_UNIT_DIR is set.
std::string PackagedUnitFile(const std::string& serviceName);
std::string ControlSocketPath(const std::string& serviceName);

// systemd runs as the service manager of this system.
bool SystemdRuns();
// Names that are safe in a path and a unit name: letters, digits, "._-@",
// not starting with a dot.
bool IsValidServiceName(const std::string& name);
// Empty, "localhost", "." or this PC's own name.
bool IsLocalMachine(const std::string& machineName);

// Sends one request line to a service's control socket and returns the
// answer line; false when nobody answers in time.
bool AskControlSocket(const std::string& serviceName, const std::string& request,
                      std::string& answer,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// Runs a program found on PATH with the signal mask cleared and waits for
// it; its standard output is returned in `output` when asked for. False when
// it could not be run or exited with a status other than 0.
bool RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr,
                std::string* error = nullptr);

} // namespace horalis::platform::service_runtime
