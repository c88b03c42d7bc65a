#pragma once

#include <chrono>
#include <string>

namespace horalis::platform {

// The named pipe a running service answers on: \\.\pipe\<service>.control,
// one request line per connection ("STATUS", "STOP", "CONTROL <code>"), one
// answer line ("RUNNING", "STARTING", "OK", "DENIED", "UNKNOWN").
std::wstring ControlPipeName(const std::string& serviceName);

// Names that are safe in a pipe's and a service's name: letters, digits,
// "._-@", not starting with a dot.
bool IsValidServiceName(const std::string& name);

// Sends one request line and returns the answer line; false when nobody
// answers in time. `serverPid` (when given) learns the answering process.
bool AskControlPipe(const std::string& serviceName, const std::string& request, std::string& answer,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(2000),
                    unsigned long* serverPid = nullptr);

} // namespace horalis::platform
