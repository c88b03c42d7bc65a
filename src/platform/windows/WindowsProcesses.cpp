#include "platform/windows/WindowsProcesses.h"

// Placeholder until the process work lands: nothing is started or found.
namespace horalis::platform {

bool WindowsProcesses::Launch(const LaunchSpec&, long& pid, LaunchError& error) const {
    pid = -1;
    error = {LaunchFailure::Other, 0, "not available yet"};
    return false;
}
bool WindowsProcesses::IsProcessRunning(const std::string&, long) const { return false; }
int WindowsProcesses::StopProcess(long, int) const { return StopFailed; }
std::vector<long> WindowsProcesses::FindProcesses(const std::string&,
                                                  const std::vector<std::string>&) const {
    return {};
}
std::string WindowsProcesses::ProcessImagePath(long) const { return ""; }
void WindowsProcesses::WaitForProcess(long) const {}
std::vector<std::string> WindowsProcesses::OwnEnvironment(const std::string&) const { return {}; }
void WindowsProcesses::SetOwnVariable(const std::string&, const std::string&) const {}
bool WindowsProcesses::StandardErrorIsJournal() const { return false; }
std::vector<std::string> WindowsProcesses::OpenFilesOfProcess(long) const { return {}; }

} // namespace horalis::platform
