#pragma once

#include "platform/Processes.h"

#include <map>
#include <mutex>

namespace horalis::platform {

// Processes through the Win32 process and toolhelp calls. A launched program
// inherits no handle and no console of ours (so it has no standard handles);
// one to end with us is put in a job that kills it when our last handle to
// the job closes, at our end at the latest.
class WindowsProcesses final : public IProcesses {
public:
    WindowsProcesses() = default;
    ~WindowsProcesses() override;
    WindowsProcesses(const WindowsProcesses&) = delete;
    WindowsProcesses& operator=(const WindowsProcesses&) = delete;

    bool Launch(const LaunchSpec& spec, long& pid, LaunchError& error) const override;
    bool IsProcessRunning(const std::string& fileName, long pid) const override;
    int StopProcess(long pid, int waitMs) const override;
    std::vector<long> FindProcesses(const std::string& fileName,
                                    const std::vector<std::string>& arguments) const override;
    std::string ProcessImagePath(long pid) const override;
    void WaitForProcess(long pid) const override;
    std::vector<std::string> OwnEnvironment(const std::string& prefix) const override;
    void SetOwnVariable(const std::string& name, const std::string& value) const override;
    bool StandardErrorIsJournal() const override;
    std::vector<std::string> OpenFilesOfProcess(long pid) const override;
    std::unique_ptr<IProcessEndWatch> WatchProcessEnd(long pid, std::function<void()> onEnd,
                                                      std::string* error) const override;
    std::vector<ProcessEntry> ProcessesOfUser(const std::string& userSid) const override;
    bool RefuseDebugging(std::string* error) const override;
    std::vector<std::string> MappedFiles(long pid) const override;

private:
    // What we keep of a program we started: its handle, so its id cannot
    // pass to another process while we ask about it, and its job, whose
    // closing (at our end at the latest) ends it.
    struct Child {
        void* process = nullptr;
        void* job = nullptr;
    };
    // A handle to one of our children (owned by the table), else null.
    void* ChildHandle(long pid) const;
    // Forgets a child that has ended.
    void Collect(long pid) const;

    mutable std::mutex m_mutex; // guards m_children
    mutable std::map<long, Child> m_children;
};

} // namespace horalis::platform
