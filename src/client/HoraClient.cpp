/*
 * Runs the agent service on one asio io_context, and handlers from other threads are posted onto
 * it. A logon, the retry timer, the day check, the reload control or a UDP refresh calls
 * FetchTemplate, which asks the server in a TClientComms coroutine. FetchCompleted caches the
 * templates. It then hands the user's template, else the PC's, to ProtectWith; when the fetch
 * fails it falls back to offline protection. ProtectWith writes the template file and starts or
 * keeps the Protector, which ProtectorLiveness and the watchdog timer watch. A Protector that
 * fails again and again makes the service enforce the template itself on each pass until the
 * Protector keeps running.
 */
#include "client/HoraClient.h"

#include "client/ClientComms.h"
#include "client/ClientDebug.h"
#include "client/ClientUnit.h"
#include "client/ClockCheckWorker.h"
#include "client/OfflineProtection.h"
#include "core/IniFile.h"
#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"
#include "net/AgentDatagram.h"
#include "platform/FileSystem.h"
#include "platform/NetworkIdentity.h"
#include "platform/Processes.h"
#include "platform/ServiceControl.h"
#include "platform/Sessions.h"
#include "platform/SystemClock.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

namespace horalis {
namespace fs = std::filesystem;

namespace {

// The format must take exactly one %s followed by one %ld. snprintf always ends the buffer with a
// terminator, so text longer than 1023 characters is cut short.
std::string Format(const char* format, const std::string& text, long number) {
    char buffer[1024];
    std::snprintf(buffer, sizeof buffer, format, text.c_str(), number);
    return buffer;
}

// Failures of the Protector within this window, this many times, make the
// agent enforce the template itself; it stops once the window has passed
// without one.
constexpr std::chrono::seconds TamperWindow{120};
// For example, Protector failures at 0, 50 and 100 seconds make three within 120 seconds, so the
// service starts enforcing.
constexpr int TamperThreshold = 3;
// Only sets the span of the count shown in the tamper warning, whose text says 10 min to match 600
// seconds.
constexpr std::chrono::seconds TamperReportWindow{600};

// Whether `tmpl` allows the present moment.
bool MomentAllowed(const TTimeTemplate& tmpl) {
    auto& clock = platform::SystemClock();
    const auto moment = clock.ToLocal(clock.Now());
    const TTimeWindow* day = tmpl.Days(moment.weekday);
    // A weekday without a window counts as not allowed.
    return day != nullptr && day->IsAllowedAt(moment.timeOfDay);
}

// Monday = 1 ... Sunday = 7.
int TodayNumber() {
    auto& clock = platform::SystemClock();
    const int weekday = clock.ToLocal(clock.Now()).weekday;
    // Sunday comes as 0 and becomes 7, so days run 1 to 7 and 0 is left for m_fetchDay to mean
    // that no good fetch has been made yet.
    return weekday == 0 ? 7 : weekday;
}

} // namespace

THoraClient::THoraClient(Options options)
    : m_settingsFile(options.settingsFile.empty() ? ClientSettings::DefaultFile()
                                                  : options.settingsFile),
      m_programFile(platform::FileSystem().ExecutablePath()),
      m_sensor(m_io.get_executor(),
               [] {
                   platform::ShellProcess shell;
                   return FindShellProcess(shell);
               }),
      m_retryTimer(m_io.get_executor(), std::chrono::milliseconds(300000)),
      m_protectorTimer(m_io.get_executor(), std::chrono::milliseconds(5000)),
      m_dayCheckTimer(m_io.get_executor(), std::chrono::milliseconds(60000)), m_requestTimer(m_io),
      m_udp(m_io), m_cache(OutputFolder() + "/Cache"),
      m_protector(
          m_programFile, OutputFolder(), m_settingsFile,
          [](const std::string& message) { DebugLog(message); },
          [](const std::string& message) { DebugReport(LinePriority::Error, message); }),
      m_liveness(
          m_io.get_executor(),
          [this](long pid, ProtectorLiveness::Failure failure, std::chrono::milliseconds silence) {
              ProtectorFailed(pid, failure, silence);
          }),
      m_enforcer([](const std::string& message) { DebugReport(LinePriority::Warning, message); }),
      m_enforceTimer(m_io.get_executor(), std::chrono::milliseconds(5000)) {
    // ApplySettings, called from NtServiceExecute, replaces these intervals and the timers'
    // periods with those from the settings.
    m_sensor.SetCheckForLogoffInterval(10000);
    m_sensor.SetCheckForLogonInterval(10000);
    m_sensor.OnLogon = [this] { KelLogonSensor1Logon(); };
    m_sensor.OnLogoff = [this] { KelLogonSensor1Logoff(); };
    m_retryTimer.OnTimer = [this] { RetryTimerTimer(); };
    m_protectorTimer.OnTimer = [this] { ProtectorTimerTimer(); };
    m_dayCheckTimer.OnTimer = [this] { DayCheckTimerTimer(); };
    m_enforceTimer.OnTimer = [this] { EnforceTimerTimer(); };
}

THoraClient::~THoraClient() = default;

std::string THoraClient::OutputFolder() {
    return ProductDataFolder() + ClientProgramName;
}

void THoraClient::Log(const std::string& message, bool sessionHeader) {
    DebugLog(message, sessionHeader);
}

void THoraClient::Report(LinePriority priority, const std::string& message, bool sessionHeader) {
    DebugReport(priority, message, sessionHeader);
}

int THoraClient::Run(platform::IServiceHost& host) {
    // Any settings error ends the run before the service is registered with the host, and the exit
    // code is 1.
    m_settings = ClientSettings::Load(m_settingsFile);
    // Before the log exists: the service manager is told.
    for (const auto& warning : m_settings.warnings)
        TellSupervisor(ClientProgramName, LinePriority::Warning, "Warning: " + warning);
    if (!m_settings.errors.empty()) {
        for (const auto& error : m_settings.errors)
            TellSupervisor(ClientProgramName, LinePriority::Error, "Error: " + error);
        return 1;
    }
    platform::IServiceHost::Handlers handlers;
    // The host calls these handlers from its own thread, so the work is posted to m_io, where all
    // of the agent's state is touched.
    handlers.onStop = [this] { asio::post(m_io, [this] { NtServiceStop(); }); };
    // Runs at once, not posted, because it must answer accept or refuse. It reads only the
    // Protector's pid and posts everything else.
    handlers.onControl = [this](int code, const platform::ControlSender& sender) {
        return NtServiceCustomControl(code, sender);
    };
    handlers.onReload = [this, &host] {
        // host is captured by reference: posted work runs only inside m_io.run below, while host
        // is still in scope.
        asio::post(m_io, [this, &host] {
            host.NotifyReloading();
            ReadSettingsAgain();
            host.NotifyReady("Serving");
        });
    };
    std::string error;
    if (!host.Start(ServiceName, std::move(handlers), &error)) {
        TellSupervisor(ClientProgramName, LinePriority::Error, error);
        host.Stop();
        return 1;
    }
    // The firewall exception and the start-up work (settings applied, UDP bound, sensor started)
    // come before the host is told the service is ready.
    NtServiceStart();
    NtServiceExecute();
    host.NotifyReady("Serving");
    // Handlers run here until the stop.
    auto work = asio::make_work_guard(m_io);
    m_io.run();
    host.NotifyStopping();
    host.Stop();
    return 0;
}

void THoraClient::ReadSettingsAgain() {
    // On any error the settings in use stay whole. Nothing is applied from a file that fails.
    ClientSettings settings = ClientSettings::Load(m_settingsFile);
    for (const auto& warning : settings.warnings)
        Log("Warning: " + warning);
    if (!settings.errors.empty()) {
        for (const auto& error : settings.errors)
            LogError("Error: " + error);
        Log("Settings not changed: " + m_settingsFile + " holds values that cannot be used");
        return;
    }
    // The UDP port stays bound until the next start.
    settings.udpPort = m_settings.udpPort;
    // Compared before the move, because m_settings is replaced on the next line.
    const bool groupChanged = settings.logGroup != m_settings.logGroup;
    m_settings = std::move(settings);
    ApplySettings();
    if (groupChanged)
        WarnIfLogOpenToAll();
    // A DayCheck of 0 switches the daily check off, and a positive one switches it on, even when
    // it was 0 at start.
    m_dayCheckTimer.SetEnabled(m_settings.dayCheckInterval.count() > 0);
    Log("Settings read again from " + m_settingsFile);
}

void THoraClient::ApplySettings() {
    SetSeed(m_settings.defaultKey);
    m_serverHost = m_settings.serverHost;
    m_serverPort = m_settings.serverPort;
    // The log's rights first: a log that opens now is made with them.
    m_logGroupId = platform::ServiceControl().GroupId(m_settings.logGroup);
    SetDebugLogGroup(m_logGroupId);
    // A group that does not exist has a negative id and gives the Protector no extra group.
    m_protector.SetExtraGroups(m_logGroupId >= 0 ? std::vector<long>{m_logGroupId}
                                                 : std::vector<long>{});
    ApplyDebugSettings(m_settings.debugLevel, false, m_settings.debugFileSize, m_settingsFile);
    m_retryTimer.SetInterval(m_settings.retryInterval);
    m_protectorTimer.SetInterval(m_settings.watchdogInterval);
    m_dayCheckTimer.SetInterval(m_settings.dayCheckInterval);
    m_enforceTimer.SetInterval(m_settings.passInterval);
    // The sensor takes plain milliseconds, and both the logon check and the logoff check use the
    // LogonCheck interval.
    const int interval = static_cast<int>(m_settings.logonCheckInterval.count());
    m_sensor.SetCheckForLogoffInterval(interval);
    m_sensor.SetCheckForLogonInterval(interval);
}

void THoraClient::NtServiceStart() {
    std::string reason;
    // A missing firewall exception is only a warning: the service still starts.
    if (!AddFirewallException(m_programFile, DisplayName, &reason))
        TellSupervisor(ClientProgramName, LinePriority::Warning, reason);
}

void THoraClient::NtServiceExecute() {
    // The settings were read by Run.
    m_attemptLimit = AttemptLimit;
    m_sessionEnding = false;
    m_sessionEndingTime = {};
    m_programVersion = FileVersionText(m_programFile);
    m_outputFolder = OutputFolder();
    // Runs before the first log line below, so the debug log opens with the configured level, size
    // and group.
    ApplySettings();

    Report(LinePriority::Notice, "Service Starting", true);
    Log("Settings: " + m_settingsFile);
    for (const auto& warning : m_settings.warnings)
        Log("Warning: " + warning);
    WarnIfSecretsAreReadable();
    WarnIfLogOpenToAll();
    std::error_code fsError;
    if (!fs::is_directory(m_outputFolder, fsError)) {
        Log("Output directory does not exist.  Creating");
        fs::create_directories(m_outputFolder, fsError);
        if (fs::is_directory(m_outputFolder, fsError)) {
            Log("Created Output directory - Modifying Permissions");
            // A folder created now is opened to everyone the same way as one that already existed.
            GrantEveryoneAccess(m_outputFolder);
        } else {
            LogError("Error creating Output directory: " + m_outputFolder);
        }
    } else {
        // Whoever made them, only the agent may write here: the template is
        // what the Protector enforces.
        platform::FileSystem().TakeOwnership(m_outputFolder);
        GrantEveryoneAccess(m_outputFolder);
        for (const char* name : {TemplateFileName, ProtectorProcess::SettingsFileName}) {
            const std::string path = m_outputFolder + "/" + name;
            // A file whose ownership could not be taken keeps the rights it had.
            if (fs::exists(path, fsError) && platform::FileSystem().TakeOwnership(path))
                GrantEveryoneAccess(path);
        }
    }

    std::string cacheError;
    // A failed cache is logged and the start goes on.
    if (!m_cache.Prepare(&cacheError))
        LogError("The template cache is not available: " + cacheError);
    // A Protector still running from an earlier run would be a second one.
    m_protector.EndStrays();

    Log("Setting the UDP Port");
    try {
        const auto port = static_cast<unsigned short>(m_settings.udpPort);
        // A port outside 0..65535 would wrap in the cast above (70000 becomes 4464), so it is
        // refused here and goes through the same catch as a failed bind.
        if (m_settings.udpPort < 0 || m_settings.udpPort > 65535)
            throw std::system_error(std::make_error_code(std::errc::invalid_argument));
        m_udp.open(asio::ip::udp::v4());
        m_udp.bind(asio::ip::udp::endpoint(asio::ip::udp::v4(), port));
        // Receiving starts only on a bound socket. On any failure the socket is closed and the
        // agent runs without UDP.
        StartUdpReceive();
    } catch (const std::exception&) {
        std::error_code ignored;
        m_udp.close(ignored);
        LogError("UDP Error Binding to Port " + std::to_string(m_settings.udpPort));
    }

    Report(LinePriority::Notice, "Horalis Client Service Started");
    Log(Format("Host is: %s on Port: %ld", m_serverHost, m_serverPort));
    Log("UDP Port: " + std::to_string(m_settings.udpPort));

    m_sensor.Start();
    if (m_settings.dayCheckInterval.count() > 0)
        m_dayCheckTimer.SetEnabled(true);
    Log("Checking for an already logged on user...");
    if (m_sensor.IsLoggedOn()) {
        Log("A user is already logged on");
        // The sensor's first check must not report this logon a second time.
        m_sensor.AdoptStatus(true);
        // A session found at start is handled like a fresh logon, so a fetch starts at once.
        KelLogonSensor1Logon();
    } else {
        Log("No-one is currently logged on");
    }
    Log("Service entering run mode");
}

void THoraClient::WarnIfSecretsAreReadable() {
    IniFile settings;
    // Without a readable file or without a Security section there is nothing secret to warn about.
    if (!settings.LoadFromFile(m_settingsFile) || !settings.SectionExists(SecuritySection))
        return;
    // Whoever reads the session text can pass for an agent (or a server).
    if (platform::FileSystem().IsReadableByOthers(m_settingsFile))
        Log("Warning: " + m_settingsFile +
            " holds the session text and can be read by other users; make it readable by "
            "root only");
}

void THoraClient::WarnIfLogOpenToAll() {
    if (m_logGroupId >= 0)
        return;
    Report(LinePriority::Warning, "Warning: the group \"" + m_settings.logGroup +
                                      "\" does not exist: " + DebugLogFileName() +
                                      " is writable by every user");
}

void THoraClient::NtServiceStop() {
    // A second stop request returns here.
    if (m_stopping)
        return;
    // The Protector is stopped while m_stopping is still false, because StopProtector's work does
    // not depend on it.
    if (m_protecting || m_protector.Pid() != 0)
        StopProtector();
    Report(LinePriority::Notice, "Service Stopping");
    // From here on, late completions (fetch, request timer, UDP receive, clock request) see
    // m_stopping and do nothing.
    m_stopping = true;
    // Cancelling ends the request in progress, so its coroutine finishes instead of waiting for
    // the read time limit.
    if (m_comms != nullptr)
        m_comms->Cancel();
    m_requestTimer.cancel();
    m_retryTimer.SetEnabled(false);
    m_protectorTimer.SetEnabled(false);
    m_dayCheckTimer.SetEnabled(false);
    m_enforceTimer.SetEnabled(false);
    std::error_code ignored;
    m_udp.close(ignored);
    // Stop joins the worker thread, so a clock check in progress is waited for here.
    if (m_clockCheck)
        m_clockCheck->Stop();
    // Makes m_io.run return in Run, which then tells the host the service is stopping.
    m_io.stop();
}

bool THoraClient::NtServiceCustomControl(int code, const platform::ControlSender& sender) {
    if (code == ControlFetchTemplateAgain) {
        // Anyone on this PC may ask: it only fetches again.
        asio::post(m_io, [this] {
            if (m_stopping)
                return;
            Log("Reload command received");
            // Resetting the attempts lets a session that has used up its attempt limit fetch
            // again. The fetch still goes through the request spacing.
            m_attempts = 0;
            RequestedFetch();
        });
        return true;
    }
    if (code == ControlProtectorAlive) {
        // Only the Protector itself: a sign given by anyone else would keep
        // a stopped Protector counted as alive.
        const long protector = m_protector.Pid();
        // No Protector (a pid of 0 or less) means no sign of life can be accepted from anyone.
        if (protector <= 0 || sender.pid != protector)
            return false;
        // The pid travels with the sign, so the sign is credited to the process that sent it.
        asio::post(m_io, [this, pid = sender.pid] { m_liveness.SignOfLife(pid); });
        return true;
    }
    if (code == ControlCheckClock) {
        // Only the Protector may ask: a clock check costs the time servers'
        // answers, and anyone else has no business with the clock.
        if (!FromProtectorOrRoot(sender))
            return false;
        asio::post(m_io, [this] { CheckClockRequested(); });
        return true;
    }
    if (code == ControlSessionEnding) {
        // Holds off the watchdog: only the Protector we started (or root)
        // may say so, or any user could switch protection off for a while.
        if (!FromProtectorOrRoot(sender)) {
            // sender is copied into the posted work, because the reference it came in only lasts
            // for this call.
            asio::post(m_io, [this, sender] {
                Log("Session end notice refused from process " + std::to_string(sender.pid) +
                    " (uid " + std::to_string(sender.uid) + ")");
            });
            return false;
        }
        asio::post(m_io, [this] {
            // The time is kept so that ReplaceProtector holds off restarts for SessionEndingDelay
            // after the notice.
            m_sessionEnding = true;
            m_sessionEndingTime = std::chrono::steady_clock::now();
        });
        return true;
    }
    return false;
}

bool THoraClient::FromProtectorOrRoot(const platform::ControlSender& sender) const {
    const long protector = m_protector.Pid();
    // uid 0 is root. The pid check requires a Protector that has been started (pid above 0).
    return sender.uid == 0 || (protector > 0 && sender.pid == protector);
}

void THoraClient::CheckClockRequested() {
    if (m_stopping)
        return;
    Log("Clock check requested by the Protector");
    // The worker is made on the first request only. The time servers read here stay for the rest
    // of the run, because a reload does not replace the worker.
    if (!m_clockCheck) {
        // The same servers the Protector would ask.
        auto settings = ClockCheck::ReadSettings(m_settingsFile);
        m_clockCheck =
            std::make_unique<ClockCheckWorker>(platform::SystemClock(), std::move(settings),
                                               [](const std::string& line) { DebugLog(line); });
    }
    m_clockCheck->Request();
}

void THoraClient::KelLogonSensor1Logon() {
    Log("---");
    Log("Logon detected");
    Log("---");
    // The new generation marks any fetch still running for the earlier session as stale in
    // FetchSessionStillThere.
    ++m_sessionGeneration;
    // Forgetting the template in force lets this session's fetch start the Protector. If the fetch
    // fails, offline protection applies.
    m_inForce.reset();
    m_attempts = 0;
    // With m_fetchDay at 0 the day check waits until this session's first good fetch.
    m_fetchDay = 0;
    // again is true, so a fetch already running is followed by one for this logon.
    FetchTemplate(true);
}

void THoraClient::KelLogonSensor1Logoff() {
    Log("Logoff detected");
    ++m_sessionGeneration;
    m_inForce.reset();
    // Only a Protector that is running or being watched is stopped. The service's own enforcement
    // ends with it.
    if (m_protecting || m_protector.Pid() != 0)
        StopProtector();
}

void THoraClient::RetryTimerTimer() {
    Log("Retry Connecting to Server...");
    // m_attempts is not reset, so retries count toward the attempt limit.
    FetchTemplate();
}

void THoraClient::DayCheckTimerTimer() {
    static const char* const dayNames[] = {"",         "Monday", "Tuesday",  "Wednesday",
                                           "Thursday", "Friday", "Saturday", "Sunday"};
    const int today = TodayNumber();
    // Once a day after a good fetch: rules differ from day to day, and a PC
    // left logged on overnight must pick up the new day's template.
    if (!m_sensor.LoggedOn() || m_fetchDay == 0 || m_fetchDay == today)
        return;
    m_fetchDay = today;
    m_attempts = 0;
    Log(std::string("New day: ") + dayNames[today]);
    FetchTemplate();
}

void THoraClient::RequestedFetch() {
    const auto now = std::chrono::steady_clock::now();
    if (m_requestWaiting) {
        Log("A fetch is already due: it serves this request too");
        return;
    }
    const auto due = m_lastRequestedFetch + m_settings.requestSpacing;
    // The very first request, or one after the spacing has passed, fetches at once.
    if (m_lastRequestedFetch == std::chrono::steady_clock::time_point{} || now >= due) {
        m_lastRequestedFetch = now;
        FetchTemplate(true);
        return;
    }
    // Anyone may ask; fetching (and disturbing the server) at every request
    // would let anyone keep the agent busy.
    m_requestWaiting = true;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(due - now);
    Log("Fetch requests come too often: the next fetch runs in " + std::to_string(wait.count()) +
        " ms and serves this one");
    m_requestTimer.expires_at(due);
    m_requestTimer.async_wait([this](const std::error_code& error) {
        // Cancelling the timer on stop arrives here as an error, so no fetch starts.
        if (error || m_stopping)
            return;
        m_requestWaiting = false;
        m_lastRequestedFetch = std::chrono::steady_clock::now();
        FetchTemplate(true);
    });
}

void THoraClient::FetchTemplate(bool again) {
    Log(">>> [Fetch Template called]");
    // m_fetching guards against a second request running alongside, and FetchCompleted clears it.
    if (m_fetching) {
        Log("Already attempting to fetch a template");
        // The fetch in progress may be for another user, or may have read
        // the rules before they changed: this request is served after it.
        if (again)
            m_fetchAgain = true;
        return;
    }
    if (m_stopping)
        return;
    // The watchdog goes on: whatever this fetch brings, the Protector in
    // force stays until something replaces it.
    m_fetching = true;
    // The retry timer is off while a fetch runs, and FetchCompleted switches it on again only
    // after a failure.
    m_retryTimer.SetEnabled(false);
    ++m_attempts;
    // With a limit of N, the (N+1)th call gives up without asking the server. The retry timer
    // stays off until a logon, a new day, a reload command or a UDP command resets m_attempts.
    if (m_attempts > m_attemptLimit) {
        LogError("Too many attempts made for this login.  Aborting.");
        Log("<<< [Fetch Template complete]");
        m_fetching = false;
        return;
    }

    Log("Collecting Details");
    std::string userName = SIDToAccountName(GetShellUserSID());
    m_fetchGeneration = m_sessionGeneration;
    // m_fetchUser keeps the real name, empty when unknown, before the substitute below. An empty
    // name makes the fetch count as made for nobody and gives the user no cache entry.
    m_fetchUser = userName;
    if (userName.empty()) {
        Log("   Cannot determine Username");
        userName = "Unknown User";
    } else {
        Log("   User is: \"" + userName + "\"");
    }
    std::string pcName = GetComputerFQDN();
    if (pcName.empty()) {
        Log("   Cannot determine PC FQDN");
        pcName = "Unknown PC";
    } else {
        Log("   PC is: \"" + pcName + "\"");
    }

    Log("Communicating with Horalis Server...");
    // The coroutine's copy of the shared pointer keeps the request alive. m_comms is a plain
    // pointer, kept only so that NtServiceStop can cancel it.
    auto comms = std::make_shared<TClientComms>();
    comms->SetUserName(userName);
    comms->SetPCName(pcName);
    comms->SetPort(m_serverPort);
    comms->SetHost(m_serverHost);
    comms->SetReadTimeLimit(m_settings.readTimeLimit);
    comms->SetSessionText(m_settings.sessionText);
    comms->SetClientVersion(m_programVersion);
    m_comms = comms.get();
    asio::co_spawn(
        m_io,
        [this, comms]() -> asio::awaitable<void> {
            const bool succeeded = co_await comms->RequestTemplatesAsync(m_io.get_executor());
            // Cleared before FetchCompleted, which may start another fetch that sets m_comms
            // again.
            m_comms = nullptr;
            FetchCompleted(*comms, succeeded);
        },
        asio::detached);
}

bool THoraClient::FetchSessionStillThere() const {
    // Stale when the name was unknown, when a logon or logoff has happened since, or when another
    // user is now at the shell.
    return !m_fetchUser.empty() && m_fetchGeneration == m_sessionGeneration &&
           SIDToAccountName(GetShellUserSID()) == m_fetchUser;
}

void THoraClient::FetchCompleted(TClientComms& comms, bool succeeded) {
    if (m_stopping) {
        m_fetching = false;
        return;
    }
    // Decided once, so that success and failure judge the same session.
    const bool forSession = FetchSessionStillThere();
    if (succeeded) {
        m_attempts = 0;
        m_retryTimer.SetEnabled(false);
        m_fetchDay = TodayNumber();
        Log("OK");
        Log(comms.HasUserTemplate() ? "A user template is available"
                                    : "No specific user template exists for this user");
        Log(comms.HasPCTemplate() ? "A PC template is available"
                                  : "No specific PC template exists for this PC");
        // Kept even when the session has gone, so a later offline logon finds the newest
        // templates.
        KeepInCache(comms);
        if (!forSession) {
            // Started for a session that has ended or changed user meanwhile
            // (or for nobody): its templates are kept, nothing is started.
            Log("The session this fetch was made for is not at the screen: nothing is started");
        } else if (comms.HasUserTemplate()) {
            Log(Format("Saving user template: %s Revision: %ld", comms.UserTemplateName(),
                       comms.UserTemplateRevision()));
            ProtectWith(comms.UserTemplate());
        } else if (comms.HasPCTemplate()) {
            Log(Format("Saving PC template: %s Revision: %ld", comms.PCTemplateName(),
                       comms.PCTemplateRevision()));
            ProtectWith(comms.PCTemplate());
        } else {
            Log("No protection necessary");
            m_inForce.reset();
            // With no template for either, nothing stays in force and the Protector is stopped.
            StopProtector();
        }
    } else {
        LogError("Error fetching details: " + comms.ErrorText());
        // Offline protection applies only to the fetch's own session and only when nothing is in
        // force. A template in force stays in force through the failure.
        if (forSession && !m_inForce)
            ApplyOfflineProtection();
        else if (m_inForce)
            Log("The template in force stays: " + m_inForce->name +
                " Revision: " + std::to_string(m_inForce->revision));
        // After the last allowed attempt no retry is scheduled.
        if (m_attempts < m_attemptLimit) {
            Log("Starting the retry timer");
            m_retryTimer.SetEnabled(true);
        }
    }
    Log("<<< [Fetch Template complete]");
    m_fetching = false;
    if (m_fetchAgain) {
        m_fetchAgain = false;
        Log("Fetching again for a request made during the last fetch");
        // m_fetching is already cleared, so this call runs; it passes no again, so it brings no
        // further repeat.
        FetchTemplate();
    }
}

void THoraClient::KeepInCache(TClientComms& comms) {
    const auto keep = [this](TemplateCache::Kind kind, const std::string& name, bool has,
                             const std::string& stream) {
        std::string error;
        if (!has)
            m_cache.Erase(kind, name);
        else if (!m_cache.Store(kind, name, stream, &error))
            LogError("The template could not be kept for offline use: " + error);
    };
    // A user the agent could not name has no entry of its own.
    if (!m_fetchUser.empty())
        keep(TemplateCache::Kind::User, comms.UserName(), comms.HasUserTemplate(),
             comms.UserTemplateStream());
    keep(TemplateCache::Kind::PC, comms.PCName(), comms.HasPCTemplate(), comms.PCTemplateStream());
}

void THoraClient::ApplyOfflineProtection() {
    OfflineTemplate offline =
        ChooseOfflineTemplate(m_cache, m_settings.offlinePolicy, m_fetchUser, GetComputerFQDN());
    Log(offline.reason);
    // The reason is logged for every policy. When the policy leaves nothing to apply, nothing is
    // started.
    if (offline.source != OfflineTemplate::Source::None)
        ProtectWith(offline.tmpl);
}

void THoraClient::ProtectWith(TTimeTemplate& tmpl) {
    const bool same = m_inForce && m_inForce->name == tmpl.TemplateName() &&
                      m_inForce->revision == tmpl.Revision();
    // Same name and revision with a running Protector: the file is not rewritten and no restart
    // takes place.
    if (same && m_protector.Running()) {
        Log("Template " + tmpl.TemplateName() + " Revision: " + std::to_string(tmpl.Revision()) +
            " is already in force: the Protector is left alone");
        m_protecting = true;
        m_protectorTimer.SetEnabled(true);
        return;
    }
    const std::string path = m_outputFolder + "/" + TemplateFileName;
    // Written whole (temporary file and rename), readable by the Protector,
    // writable by the agent only.
    if (tmpl.SaveToFile(path))
        GrantEveryoneAccess(path);
    else
        LogError("Error saving the template: " + tmpl.LastError());
    m_inForce = TemplateInForce{tmpl.TemplateName(), tmpl.Revision()};
    // Copies are kept for the service's own enforcement, which works without the Protector.
    m_inForceTemplate.Assign(tmpl);
    m_inForceSites = TSiteMatcher(tmpl.URLs());
    if (m_protector.Running()) {
        // It notices the new file and takes it up between two passes.
        Log("The running Protector takes up the new template");
        m_protecting = true;
        m_protectorTimer.SetEnabled(true);
        return;
    }
    StartProtector();
}

void THoraClient::StartProtector() {
    Log(">>> Starting the Protector");
    // From here on the watchdog keeps a Protector running, even when this
    // launch fails: it tries again every period.
    m_protecting = true;
    m_protectorTimer.SetEnabled(true);
    if (m_protector.Running()) {
        Log("The Protector is already running on PID: " + std::to_string(m_protector.Pid()));
        m_protectorRunning = true;
        return;
    }
    m_protectorRunning = m_protector.Launch();
    // A new launch ends any session-ending hold-off, whether the launch worked or not.
    m_sessionEnding = false;
    if (!m_protectorRunning)
        return;
    // It gives a sign of life at every pass; none for a pass and a half
    // means it is stopped or hangs, so a new one passes within two periods
    // of the stop. Its start (display, template, first pass) gets a little more.
    const auto between = m_settings.passInterval * 3 / 2;
    const auto firstSign = std::max(between, std::chrono::milliseconds(3000));
    if (!m_liveness.Watch(m_protector.Pid(), firstSign, between))
        Log("The Protector's end cannot be watched: the watchdog looks for it every " +
            std::to_string(m_settings.watchdogInterval.count()) + " ms");
}

void THoraClient::ProtectorFailed(long pid, ProtectorLiveness::Failure failure,
                                  std::chrono::milliseconds silence) {
    // Reports for an older process, or any report while not protecting or after stop, are ignored.
    if (m_stopping || !m_protecting || pid != m_protector.Pid())
        return;
    if (failure == ProtectorLiveness::Failure::Silent) {
        Report(LinePriority::Warning, "The Protector gave no sign of life for " +
                                          std::to_string(silence.count()) + " ms - ending it");
        // A stopped process ends by SIGKILL too.
        m_protector.Stop(std::chrono::milliseconds(0));
    } else {
        Report(LinePriority::Warning, "The Protector has ended");
        // Collects it.
        m_protector.Running();
    }
    m_protectorRunning = false;
    // Counted as tampering, because this Protector had been running.
    ReplaceProtector(true);
}

void THoraClient::ReplaceProtector(bool wasRunning) {
    // For example, with a delay of 60000 ms, a Protector that ends 20 s after a session-ending
    // notice is neither restarted nor counted. After 60 s the watchdog starts it again without
    // counting it.
    if (m_sessionEnding &&
        std::chrono::steady_clock::now() - m_sessionEndingTime < m_settings.sessionEndingDelay) {
        // The watchdog starts it again should the session go on.
        Log("Protector is not running - Delaying restart");
        return;
    }
    // A launch that failed (wasRunning false) is not counted as tampering.
    if (wasRunning)
        CountTampering();
    Log("Protector is not running - restarting");
    StartProtector();
}

void THoraClient::CountTampering() {
    const auto now = std::chrono::steady_clock::now();
    m_tamper.Add(now);
    const int lately = m_tamper.CountWithin(TamperReportWindow, now);
    Report(LinePriority::Warning,
           "Protector ended or frozen " + std::to_string(lately) + " times in 10 min");
    // Once enforcement has started, further failures only add to the count.
    if (m_enforcing || m_tamper.CountWithin(TamperWindow, now) < TamperThreshold)
        return;
    m_enforcing = true;
    Report(LinePriority::Warning, "The Protector keeps failing: the service enforces the "
                                  "template itself until it keeps running");
    m_enforceTimer.SetEnabled(true);
    // The first pass runs at once instead of one pass interval later.
    EnforceTimerTimer();
}

void THoraClient::EnforceTimerTimer() {
    if (!m_enforcing)
        return;
    if (!m_protecting || !m_inForce) {
        StopEnforcing("nothing to enforce");
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // For example, with the last failure at 100 s, enforcement ends at the first pass after 220 s
    // that finds the Protector running.
    if (now - m_tamper.Last() > TamperWindow && m_protector.Running()) {
        StopEnforcing("the Protector keeps running again");
        return;
    }
    Log("Service pass: enforcing template " + m_inForce->name);
    // Whether the moment is allowed is judged on the local clock against the template in force.
    m_enforcer.Enforce(GetShellUserSID(), m_inForceTemplate, m_inForceSites,
                       MomentAllowed(m_inForceTemplate));
}

void THoraClient::StopEnforcing(const std::string& why) {
    if (!m_enforcing)
        return;
    m_enforcing = false;
    m_enforceTimer.SetEnabled(false);
    Report(LinePriority::Notice, "The service's own enforcement ends: " + why);
}

void THoraClient::StopProtector() {
    Log("Stopping any running Protector");
    // The watchdog and flags are cleared first, so neither a failure report nor a timer tick
    // restarts the Protector while it is being stopped.
    m_protectorTimer.SetEnabled(false);
    m_protecting = false;
    m_protectorRunning = false;
    m_sessionEnding = false;
    // Forgetting the pid keeps the stopped process from being reported as failed.
    m_liveness.Forget();
    StopEnforcing("the Protector is stopped");
    m_protector.Stop(m_settings.protectorStopWait);
}

void THoraClient::ProtectorTimerTimer() {
    if (!m_protecting)
        return;
    // The only check when the liveness watch could not be set up.
    if (m_protector.Running())
        return;
    // Its end was not reported (it could not be watched, or the report is
    // still on its way): this look settles it.
    m_liveness.Forget();
    // Only a Protector known to be running counts as tampering when found gone.
    const bool wasRunning = m_protectorRunning;
    m_protectorRunning = false;
    ReplaceProtector(wasRunning);
}

void THoraClient::StartUdpReceive() {
    m_udp.async_receive_from(
        asio::buffer(m_udpBuffer), m_udpSender,
        [this](const std::error_code& error, std::size_t size) {
            // A closed socket, a cancel or a stop ends the receive loop. Other errors only skip
            // the datagram.
            if (error == asio::error::operation_aborted || !m_udp.is_open() || m_stopping)
                return;
            // The datagram is handled before the next receive is armed, so the single buffer is
            // not overwritten while in use.
            if (!error)
                IdUDPServer1UDPRead(std::string_view(m_udpBuffer.data(), size), m_udpSender);
            StartUdpReceive();
        });
}

void THoraClient::IdUDPServer1UDPRead(std::string_view data,
                                      const asio::ip::udp::endpoint& sender) {
    namespace dg = agent_datagram;
    try {
        Log("UDP Request Received");
        const std::string buffer(data);
        Log("Loading " + std::to_string(buffer.size()) + " bytes");
        const dg::Request request = dg::ParseRequest(buffer);
        const bool commandOf4 = request.valid && request.commandLength == 4;
        if (commandOf4 && request.command == dg::VersionQuery) {
            Log("Headers Validate");
            const std::string challenge = RandomText(dg::ChallengeLength);
            // The key mixes the session text with both challenges, so only a holder of the session
            // text can read the answer. A new random challenge is made for every reply.
            const std::string key = SHA1Hex(m_settings.sessionText + challenge + request.challenge);
            const std::string answer = EncipherText("VER: " + m_programVersion, key);
            Log("Building Response");
            const std::string reply = dg::BuildReply(challenge, answer);
            Log("Sending Response");
            std::error_code error;
            m_udp.send_to(asio::buffer(reply), sender, 0, error);
            if (error)
                LogError("Exception responding to UDP request: " + error.message());
            // A version query also resets the attempts, so a session past its limit fetches again
            // at its next trigger.
            m_attempts = 0;
            Log("Response Sent");
        } else if (commandOf4 && request.command == dg::RefreshCommand) {
            Log("Refresh Headers Validate");
            m_attempts = 0;
            // A refresh goes through the same request spacing as the reload command.
            RequestedFetch();
        } else {
            Log("The header does not validate");
        }
    } catch (const std::exception& error) {
        // A bad datagram is logged and receiving goes on, because the receive handler rearms after
        // this returns.
        LogError(std::string("Exception in UDP Server: ") + error.what());
    }
}

platform::ServiceDefinition THoraClient::Definition() const {
    platform::ServiceDefinition definition;
    definition.name = ServiceName;
    definition.description = DisplayName;
    definition.executable = m_programFile;
    // The absolute path lets the unit find the file whatever its working directory.
    definition.arguments = {"--config", fs::absolute(m_settingsFile).string()};
    definition.unitTemplate = ClientUnitTemplate;
    return definition;
}

} // namespace horalis
