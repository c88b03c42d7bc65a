/*
 * Declares the Linux implementation of the IProcesses interface; it is final and every override is
 * const. Each method keeps the interface's signature: results come back as return values or
 * through output parameters such as Launch's pid and error. WatchProcessEnd hands the caller an
 * owned watch object that takes an end callback and an optional error string, and it returns an
 * empty pointer type when it cannot be set up.
 */
#pragma once

#include "platform/Processes.h"

namespace horalis::platform {

// Processes through fork/exec, signals and /proc.
class LinuxProcesses final : public IProcesses {
public:
    bool Launch(const LaunchSpec& spec, long& pid, LaunchError& error) const override;
    bool IsProcessRunning(const std::string& fileName, long pid) const override;
    int StopProcess(long pid, int waitMs) const override;
    std::vector<long> FindProcesses(const std::string& fileName,
                                    const std::vector<std::string>& arguments) const override;
    std::string ProcessImagePath(long pid) const override;
    void WaitForProcess(long pid) const override;
    std::vector<std::string> OwnEnvironment(const std::string& prefix) const override;
    void SetOwnVariable(const std::string& name, const std::string& value) const override;
    std::vector<std::string> OpenFilesOfProcess(long pid) const override;
    bool StandardErrorIsJournal() const override;
    std::unique_ptr<IProcessEndWatch> WatchProcessEnd(long pid, std::function<void()> onEnd,
                                                      std::string* error) const override;
    std::vector<ProcessEntry> ProcessesOfUser(const std::string& userSid) const override;
    bool RefuseDebugging(std::string* error) const override;
    std::vector<std::string> MappedFiles(long pid) const override;
};

} // namespace horalis::platform
