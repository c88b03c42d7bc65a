#pragma once

#include "client/BrowserEnforcer.h"
#include "client/ClientSettings.h"
#include "client/KelLogonSensor.h"
#include "client/LoopTimer.h"
#include "client/ProtectorLiveness.h"
#include "client/ProtectorProcess.h"
#include "client/TamperRecord.h"
#include "client/TemplateCache.h"
#include "core/ThisProduct.h"
#include "platform/ServiceHost.h"
#include "service/ServiceShell.h"
#include "service/SupervisorLine.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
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
//
// Protection never lapses on the server's account: once a session is
// protected, the watchdog keeps its Protector running whatever later fetches
// do; a failed fetch keeps the template in force, and a session that has
// none yet gets the last one kept for its user or this PC. Only the server's
// answer "no template" ends protection, besides the logoff.
class THoraClient final : public IServiceProgram {
public:
    static constexpr const char* ServiceName = ClientServiceName;
    static constexpr const char* DisplayName = "Horalis Client Service";
    static constexpr int AttemptLimit = 60;

    struct Options {
        std::string settingsFile; // "" = ClientSettings::DefaultFile()
    };

    explicit THoraClient(Options options);
    ~THoraClient() override;
    THoraClient(const THoraClient&) = delete;
    THoraClient& operator=(const THoraClient&) = delete;

    // Starts, serves until stopped, and returns the exit code; refuses to
    // start on settings that cannot be used.
    int Run(platform::IServiceHost& host) override;
    // The unit "/install" writes: it runs this program with this settings file.
    platform::ServiceDefinition Definition() const override;

    // The output folder: the product data folder followed by "HoraCli".
    static std::string OutputFolder();
    const std::string& SettingsFile() const { return m_settingsFile; }

private:
    void Log(const std::string& message, bool sessionHeader = false);
    // Also to standard error, for the service manager: errors, start and stop.
    void Report(LinePriority priority, const std::string& message, bool sessionHeader = false);
    void LogError(const std::string& message) { Report(LinePriority::Error, message); }

    void NtServiceStart();
    void NtServiceExecute();
    void NtServiceStop();
    void WarnIfSecretsAreReadable();
    // The log's group is missing: the log stays open to every user, as the
    // Protector must still write it.
    void WarnIfLogOpenToAll();
    // SIGHUP: the settings file again; values that cannot be used leave
    // everything as it was.
    void ReadSettingsAgain();
    // Puts m_settings into force: key text, server, debug log, paces.
    void ApplySettings();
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
    // A fetch anyone may ask for (a "Refr" datagram, code 201): at most one
    // per RequestSpacing, the requests in between served by the next one.
    void RequestedFetch();
    void FetchCompleted(TClientComms& comms, bool succeeded);
    // The session that asked for the fetch is still the one at the screen.
    bool FetchSessionStillThere() const;
    void KeepInCache(TClientComms& comms);
    void ApplyOfflineProtection();
    // Puts `tmpl` in force for the session: Template.hrl, then the Protector
    // (which re-reads the file when it changes). The same template leaves
    // everything as it is.
    void ProtectWith(TTimeTemplate& tmpl);
    void StartProtector();
    void StopProtector();
    // The Protector ended or went silent while it should protect: replaced
    // at once, counted, and when that happens again and again the agent
    // enforces the template itself.
    void ProtectorFailed(long pid, ProtectorLiveness::Failure failure,
                         std::chrono::milliseconds silence);
    // Starts a new Protector unless the session is ending; one that was
    // running counts as tampered with.
    void ReplaceProtector(bool wasRunning);
    void CountTampering();
    void EnforceTimerTimer();
    void StopEnforcing(const std::string& why);
    void CheckClockRequested();
    // The Protector we started, or root.
    bool FromProtectorOrRoot(const platform::ControlSender& sender) const;

    std::string m_settingsFile;
    ClientSettings m_settings;
    std::string m_programFile;
    std::string m_programVersion;
    std::string m_outputFolder;
    long m_logGroupId = -1; // of m_settings.logGroup; -1 when there is no such group

    asio::io_context m_io;
    TKelLogonSensor m_sensor;
    LoopTimer m_retryTimer;
    LoopTimer m_protectorTimer;
    LoopTimer m_dayCheckTimer;
    asio::steady_timer m_requestTimer;
    asio::ip::udp::socket m_udp;
    std::array<char, 2048> m_udpBuffer{};
    asio::ip::udp::endpoint m_udpSender;
    TemplateCache m_cache;
    ProtectorProcess m_protector;
    ProtectorLiveness m_liveness;
    TamperRecord m_tamper;
    BrowserEnforcer m_enforcer;
    LoopTimer m_enforceTimer;

    // Loop thread only, from here on.
    std::string m_serverHost;
    int m_serverPort = 0;
    int m_attemptLimit = AttemptLimit;
    int m_attempts = 0;
    bool m_fetching = false;
    bool m_fetchAgain = false;
    // Requested fetches: when the last one started, and whether one waits.
    std::chrono::steady_clock::time_point m_lastRequestedFetch{};
    bool m_requestWaiting = false;
    // Raised at every logon and logoff: a fetch acts only on the session
    // of its own generation.
    int m_sessionGeneration = 0;
    int m_fetchGeneration = 0;
    std::string m_fetchUser;
    // A session is protected: the watchdog keeps its Protector running.
    bool m_protecting = false;
    // The Protector we launched was running when last looked at.
    bool m_protectorRunning = false;
    struct TemplateInForce {
        std::string name;
        int revision = 0;
    };
    std::optional<TemplateInForce> m_inForce;
    // The template in force itself, for the agent's own enforcement.
    TTimeTemplate m_inForceTemplate;
    TSiteMatcher m_inForceSites;
    // The agent enforces the template itself (the Protector keeps failing).
    bool m_enforcing = false;
    bool m_sessionEnding = false;
    std::chrono::steady_clock::time_point m_sessionEndingTime{};
    int m_fetchDay = 0; // Monday = 1 ... Sunday = 7 of the last good fetch; 0 = none
    bool m_stopping = false;
    TClientComms* m_comms = nullptr;                // the conversation in progress
    std::unique_ptr<ClockCheckWorker> m_clockCheck; // made at the first request
};

} // namespace horalis
