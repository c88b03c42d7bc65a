#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace horalis::test {

// A program of this build's bin folder (beside the test program).
std::string BinProgram(const std::string& fileName);

// The SID of the account this process runs as, as text ("S-1-5-…").
std::string OwnSid();

// A process the test starts with CreateProcessW and ends (by its handle) at
// the end at the latest. Our environment, with "NAME=value" entries of
// `environment` replacing or adding to it.
class WinProcess {
public:
    WinProcess() = default;
    ~WinProcess();
    WinProcess(const WinProcess&) = delete;
    WinProcess& operator=(const WinProcess&) = delete;

    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& environment = {});
    long Pid() const { return m_pid; }
    bool Running() const;
    // false when it did not end within `limit`.
    bool WaitForExit(std::chrono::milliseconds limit, unsigned long* code = nullptr);
    void Kill();

private:
    void* m_process = nullptr;
    long m_pid = -1;
};

// One window of horalis_test_window, shown and ready.
class TestWindow {
public:
    // `onClose`: "close", "refuse" or "ask"; waits until the window is shown.
    bool Start(const std::string& className, const std::string& title, const std::string& outFile,
               const std::string& onClose = "close",
               const std::vector<std::string>& environment = {});
    // The same from a copy of the helper under another name (a browser's image).
    bool StartAs(const std::string& program, const std::string& className, const std::string& title,
                 const std::string& outFile);
    std::uint64_t Id() const { return m_id; }
    long Pid() const { return m_process.Pid(); }
    WinProcess& Process() { return m_process; }
    // Its lines: READY, CLOSE, REFUSED, ASKED ..., END.
    std::string Output() const;
    bool Said(const std::string& line) const;

private:
    bool Launch(const std::string& program, const std::string& className, const std::string& title,
                const std::string& outFile, const std::string& onClose,
                const std::vector<std::string>& environment);

    WinProcess m_process;
    std::string m_out;
    std::uint64_t m_id = 0;
};

} // namespace horalis::test
