#pragma once

#include "ClientTestSupport.h"
#include "support/TempFolder.h"
#include "support/VirtualDisplay.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace horalis::test {

// A real HoraCli process with its data root, control socket folder, login
// records and settings in a temporary folder, and a session of the test's
// own: a login record led by a process the test starts.
class AgentFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // HoraCli.INI: the server address, quick intervals, and the `extra`
    // "key=value" settings of section "Intervals" (a "[Section]" line picks
    // another), which replace those values.
    void WriteSettings(const std::string& host, unsigned short port,
                       const std::vector<std::string>& extra = {});
    // `extraEnvironment`: "NAME=value" entries for the agent's environment.
    void StartAgent(const std::vector<std::string>& extraEnvironment = {});
    // A session on a virtual display of its own for `m_user`, led by a
    // process whose environment names an X authority file and a bus.
    void LogOn();
    void LogOff();

    std::string LogText() const;
    // Waits until `needle` occurs at least `count` times in the log.
    bool WaitForLog(const std::string& needle, int count = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    std::string OutputFolder() const;
    std::string TemplateFile() const { return OutputFolder() + "/Template.hrl"; }
    // The pid of the last Protector the agent reported as started; 0 when none.
    long LastProtectorPid() const;
    std::vector<std::string> AgentEnvironment() const;

    std::unique_ptr<TempFolder> m_temp;
    std::string m_dataRoot;
    std::string m_runtimeFolder;
    std::string m_settingsFile;
    std::unique_ptr<UtmpFile> m_utmp;
    std::unique_ptr<BackgroundProcess> m_leader;
    std::unique_ptr<BackgroundProcess> m_agent;
    VirtualDisplay m_display;
    unsigned short m_udpPort = 0;
    std::string m_user; // "nobody" when the tests run as root, else our own name
    long m_userUid = -1;
};

} // namespace horalis::test
