#pragma once

#include "client/ClientSettings.h"
#include "client/KelLogonSensor.h"
#include "client/LoopTimer.h"
#include "core/ThisProduct.h"
#include "platform/ServiceHost.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace horalis {

class ClockCheckWorker;
class TClientComms;

// The agent service. Every handler (the logon sensor, the timers, UDP
// requests, control codes, the stop) runs on one event loop, one at a time;
// the service host's thread only posts to it. A fetch talks to the server
// without blocking the loop, so version queries are answered meanwhile; the
// fetching flag keeps a second fetch out until the first has ended.
class THoraClient {
public:
    static constexpr const char* ServiceName = ClientServiceName;
    static constexpr const char* DisplayName = "Horalis Client Service";
    // The Protector's settings: ours without the secrets (it runs as the
    // desktop user, who must not learn how to pass for an agent).
    static constexpr const char* ProtectorSettingsFileName = "Protector.INI";
    static constexpr int AttemptLimit = 60;
    // From the Protector, whose account may not set the clock: "check the
    // clock against the time servers for me".
    static constexpr int ControlCheckClock = 204;

    struct Options {
        std::string settingsFile; // "" = ClientSettings::DefaultFile()
    };

    explicit THoraClient(Options options);
    ~THoraClient();
    THoraClient(const THoraClient&) = delete;
    THoraClient& operator=(const THoraClient&) = delete;

    // Starts, serves until stopped, and returns the exit code.
    int Run(platform::IServiceHost& host);

    // The output folder: the product data folder followed by "HoraCli".
    static std::string OutputFolder();
    const std::string& SettingsFile() const { return m_settingsFile; }

    // Install guards and unit handling of the program's switches.
    int Install();
    int Uninstall();
    int Reinstall();
    int StartInstalled();
    int Restart();

private:
    void Log(const std::string& message, bool sessionHeader = false);

    void NtServiceStart();
    void NtServiceExecute();
    void NtServiceStop();
    void WarnIfSecretsAreReadable();
    bool NtServiceBeforeInstall();
    bool NtServiceBeforeUninstall();
    // Runs on the host's thread: decides on the sender, then posts the effect.
    bool NtServiceCustomControl(int code, const platform::ControlSender& sender);

    void KelLogonSensor1Logon();
    void KelLogonSensor1Logoff();
    void RetryTimerTimer();
    void ProtectorTimerTimer();
    void DayCheckTimerTimer();
    void IdUDPServer1UDPRead(std::string_view data, const asio::ip::udp::endpoint& sender);
    void StartUdpReceive();

    // `again`: when a fetch is in progress, fetch once more after it (a new
    // logon, a reload or a refresh must not be lost).
    void FetchTemplate(bool again = false);
    void FetchCompleted(TClientComms& comms, bool succeeded);
    void StartProtector();
    void StopProtector();
    void SetProtectorPid(long pid);
    bool WriteProtectorSettings(std::string& path);
    void CheckClockRequested();
    // The Protector we started, or root.
    bool FromProtectorOrRoot(const platform::ControlSender& sender) const;

    std::string m_settingsFile;
    ClientSettings m_settings;
    std::string m_programFile;
    std::string m_programVersion;
    std::string m_outputFolder;

    asio::io_context m_io;
    TKelLogonSensor m_sensor;
    LoopTimer m_retryTimer;
    LoopTimer m_protectorTimer;
    LoopTimer m_dayCheckTimer;
    asio::ip::udp::socket m_udp;
    std::array<char, 2048> m_udpBuffer{};
    asio::ip::udp::endpoint m_udpSender;

    // Loop thread only, from here on.
    std::string m_serverHost;
    int m_serverPort = 0;
    int m_attemptLimit = AttemptLimit;
    int m_attempts = 0;
    bool m_fetching = false;
    bool m_fetchAgain = false;
    bool m_protectorRunning = false;
    long m_protectorPid = 0;
    bool m_sessionEnding = false;
    std::chrono::steady_clock::time_point m_sessionEndingTime{};
    int m_fetchDay = 0; // Monday = 1 ... Sunday = 7 of the last good fetch; 0 = none
    bool m_stopping = false;
    TClientComms* m_comms = nullptr;                // the conversation in progress
    std::unique_ptr<ClockCheckWorker> m_clockCheck; // made at the first request

    // Read by the host's thread for the sender check of code 203.
    std::atomic<long> m_sharedProtectorPid{0};
};

} // namespace horalis
