#include "server/NTService1.h"

#include "core/CheckedSettings.h"
#include "core/ThisProduct.h"
#include "db/FirebirdDataModule.h"
#include "platform/FileSystem.h"
#include "platform/ServiceControl.h"
#include "platform/SystemInfo.h"
#include "server/DatabaseTemplateSource.h"
#include "server/ServerLog.h"
#include "server/ServerUnit.h"
#include "server/SessionHandler.h"
#include "server/TemplateServer.h"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>

namespace horalis {
namespace fs = std::filesystem;

namespace {

std::string Absolute(const std::string& path) {
    std::error_code error;
    const auto absolute = fs::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

} // namespace

ServerSettings ServerSettings::Read(const IniFile& file) {
    CheckedSettings checked(file);
    ServerSettings s;
    const char* section = "Settings";
    constexpr int Largest = std::numeric_limits<int>::max();
    s.port = checked.Integer(section, "Port", s.port, 0, 65535);
    s.debug = checked.Bool(section, "Debug", s.debug);
    s.debugFileSize = checked.Integer(section, "DebugFileSize", DefaultDebugFileSize, 0, Largest);
    s.readTimeout = checked.Integer(section, "ReadTimeout", s.readTimeout, 1, 86400);
    s.maxConnections = checked.Integer(section, "MaxConnections", s.maxConnections, 1, 100000);
    s.maxConnectionsPerAddress =
        checked.Integer(section, "MaxConnectionsPerAddress", s.maxConnectionsPerAddress, 0, 100000);
    s.connectionTimeLimit =
        checked.Integer(section, "ConnectionTimeLimit", s.connectionTimeLimit, 0, 86400 * 3);
    for (const auto& address : IniFile::ListValue(checked.String(section, "LogControlFrom", ""))) {
        std::error_code error;
        asio::ip::make_address(address, error);
        if (error)
            checked.Refuse(section, "LogControlFrom", "\"" + address + "\" is not an IP address");
        else
            s.logControlFrom.push_back(address);
    }
    s.bindAddress = checked.String(section, "BindAddress", "");
    s.ioThreads = checked.Integer(section, "IOThreads", s.ioThreads, 0, 64);
    s.databaseConnections =
        checked.Integer(section, "DatabaseConnections", s.databaseConnections, 1, 64);
    s.pooledAttachments = checked.Bool(section, "PooledAttachments", s.pooledAttachments);
    s.stopGrace = checked.Integer(section, "StopGrace", s.stopGrace, 0, 600);
    s.sessionText = checked.String(SecuritySection, SessionTextKey, DefaultSessionText);
    s.versionText = checked.String(SecuritySection, VersionTextKey, DefaultVersionText);
    if (s.sessionText.empty())
        s.sessionText = DefaultSessionText;
    if (s.versionText.empty())
        s.versionText = DefaultVersionText;
    s.warnings = checked.Warnings();
    s.errors = checked.Errors();
    return s;
}

std::string TNTService1::DefaultConfigFile() {
    return DefaultSettingsFile(std::string(ServiceName) + ".INI");
}

std::string TNTService1::OutputFolder() {
    return ProductDataFolder() + ServiceName;
}

TNTService1::TNTService1(Options options) : m_options(std::move(options)) {
    m_configFile =
        m_options.configFile.empty() ? DefaultConfigFile() : Absolute(m_options.configFile);
    m_programFile = platform::FileSystem().ExecutablePath();
    m_programVersion = FileVersionText(m_programFile);
    m_dataModule = std::make_unique<TFirebirdDataModule>(
        m_options.databaseSettingsFile.empty() ? TFirebirdDataModule::DefaultSettingsFile()
                                               : Absolute(m_options.databaseSettingsFile));
}

TNTService1::~TNTService1() = default;

void TNTService1::NtServiceStart() {
    std::string reason;
    if (!AddFirewallException(m_programFile, Description, &reason))
        TellSupervisor(ServiceName, LinePriority::Warning, reason);
}

void TNTService1::Reload(const ServerSettings& running, ServerLog& log) const {
    const IniFile file(m_configFile);
    if (file.LoadFailed()) {
        log.LogReport(LinePriority::Error,
                      "Cannot read the settings file " + m_configFile + "; nothing changed");
        return;
    }
    const ServerSettings settings = ServerSettings::Read(file);
    log.LogSwitch(settings.debug, false, settings.debugFileSize);
    log.LogWrite("Settings read again from " + m_configFile);
    // What the listener and the sessions were built with stays until the
    // next start.
    const bool restartNeeded =
        settings.port != running.port || settings.bindAddress != running.bindAddress ||
        settings.readTimeout != running.readTimeout ||
        settings.maxConnections != running.maxConnections ||
        settings.maxConnectionsPerAddress != running.maxConnectionsPerAddress ||
        settings.connectionTimeLimit != running.connectionTimeLimit ||
        settings.logControlFrom != running.logControlFrom ||
        settings.ioThreads != running.ioThreads ||
        settings.databaseConnections != running.databaseConnections ||
        settings.pooledAttachments != running.pooledAttachments ||
        settings.stopGrace != running.stopGrace || settings.sessionText != running.sessionText ||
        settings.versionText != running.versionText;
    if (restartNeeded)
        log.LogWrite("Changed settings besides Debug and DebugFileSize take effect at the next "
                     "start");
}

platform::ServiceDefinition TNTService1::Definition() const {
    platform::ServiceDefinition definition;
    definition.name = ServiceName;
    definition.description = Description;
    definition.executable = m_programFile;
    // The service reads the same files as this installation run.
    definition.arguments = {"--config", m_configFile};
    if (!m_options.databaseSettingsFile.empty()) {
        definition.arguments.push_back("--settings");
        definition.arguments.push_back(m_dataModule->SettingsFile());
    }
    definition.unitTemplate = ServerUnitTemplate;
    return definition;
}

int TNTService1::Run(platform::IServiceHost& host) {
    NtServiceStart();
    return NtServiceExecute(host);
}

int TNTService1::NtServiceExecute(platform::IServiceHost& host) {
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopRequested = false;
    // Set once the log exists; reloads before that have nothing to apply.
    std::function<void()> reload;
    platform::IServiceHost::Handlers handlers;
    handlers.onStop = [&] {
        std::lock_guard lock(mutex);
        stopRequested = true;
        stopped.notify_all();
    };
    handlers.onReload = [&] {
        std::lock_guard lock(mutex);
        if (reload)
            reload();
    };
    // The host's thread calls into this frame: it must end before the frame.
    struct HostStop {
        platform::IServiceHost& host;
        ~HostStop() { host.Stop(); }
    } hostStop{host};
    std::string hostError;
    const bool hostStarted = host.Start(ServiceName, std::move(handlers), &hostError);
    if (!hostStarted && host.AlreadyRunning()) {
        TellSupervisor(ServiceName, LinePriority::Error, hostError);
        return 1;
    }

    const IniFile settingsFile(m_configFile);
    const ServerSettings settings = ServerSettings::Read(settingsFile);
    ServerLog log(OutputFolder() + "/" + ServiceName + ".log", m_configFile, DisplayName,
                  m_programVersion, platform::SystemInfo().OSDisplayName());
    log.LogSwitch(settings.debug, false, settings.debugFileSize);
    log.LogWrite("");
    log.LogReport(LinePriority::Notice,
                  std::string(ServiceName) + " v" + m_programVersion + " Service Starting");
    log.LogWrite("Running on: " + platform::SystemInfo().OSDisplayName());
    if (!hostStarted)
        log.LogReport(LinePriority::Error, "Service control: " + hostError);
    // What was read, and what in it was wrong, also where a supervisor sees it.
    if (settingsFile.LoadFailed())
        log.LogReport(LinePriority::Warning,
                      "Cannot read the settings file " + m_configFile + "; using the defaults");
    else
        log.LogWrite("Settings: " + m_configFile +
                     (settingsFile.FileFound() ? "" : " (not there: the defaults)"));
    log.LogWrite("Database settings: " + m_dataModule->SettingsFile());
    for (const auto& warning : settings.warnings)
        log.LogReport(LinePriority::Warning, "Warning: " + warning);
    for (const auto& warning : m_dataModule->SettingsWarnings())
        log.LogReport(LinePriority::Warning, "Warning: " + warning);
    if (!settings.errors.empty()) {
        for (const auto& error : settings.errors)
            log.LogReport(LinePriority::Error, "Error: " + error);
        return 1;
    }

    const std::string outputFolder = OutputFolder();
    std::error_code error;
    if (!fs::is_directory(outputFolder, error)) {
        log.LogWrite("Output directory does not exist.  Creating");
        fs::create_directories(outputFolder, error);
        if (fs::is_directory(outputFolder, error)) {
            log.LogWrite("Created output directory - Modifying Permissions");
            GrantEveryoneAccess(outputFolder);
        } else {
            log.LogReport(LinePriority::Error, "Error creating output directory: " + outputFolder);
        }
    }

    // A database that cannot be opened now will not serve anyone: say why
    // and let the supervisor try again. Later failures answer "ERR".
    if (!m_dataModule->Connect()) {
        const std::string reason = m_dataModule->SettingsError().empty()
                                       ? m_dataModule->LastError()
                                       : "Database settings: " + m_dataModule->SettingsError();
        log.LogReport(LinePriority::Error, reason);
        return 1;
    }
    m_dataModule->Disconnect();
    log.LogWrite("Database: " + m_dataModule->DatabaseFile());

    DatabaseTemplateSource source(
        m_dataModule->ConnectionSettings(), static_cast<std::size_t>(settings.databaseConnections),
        settings.pooledAttachments ? DatabaseTemplateSource::Attachments::Pooled
                                   : DatabaseTemplateSource::Attachments::PerRequest);
    SessionHandler handler({settings.sessionText, settings.versionText, m_programVersion}, source,
                           log, settings.logControlFrom);
    ListenerOptions listener;
    listener.bindAddress = settings.bindAddress;
    listener.port = static_cast<unsigned short>(settings.port);
    listener.readTimeout = std::chrono::seconds(settings.readTimeout);
    listener.maxConnections = static_cast<std::size_t>(settings.maxConnections);
    listener.maxConnectionsPerAddress = static_cast<std::size_t>(settings.maxConnectionsPerAddress);
    listener.connectionTimeLimit = std::chrono::seconds(
        settings.connectionTimeLimit > 0 ? settings.connectionTimeLimit : 3 * settings.readTimeout);
    listener.ioThreads = static_cast<unsigned>(settings.ioThreads);
    TemplateServer server(listener, handler, log);

    log.LogWrite("Setting the TCP Port");
    char line[128];
    std::string bindError;
    if (!server.Listen(&bindError)) {
        std::snprintf(line, sizeof line, "Error Binding to Port %d", settings.port);
        // A supervisor must see that nothing is served, and why.
        log.LogWrite(line);
        TellSupervisor(ServiceName, LinePriority::Error, std::string(line) + ": " + bindError);
        return 1;
    }
    server.Start();
    std::snprintf(line, sizeof line, "HoraSrv Service Started - Listening on Port %d",
                  static_cast<int>(server.Port()));
    log.LogReport(LinePriority::Notice, line);
    const std::string readyStatus = "Listening on port " + std::to_string(server.Port());
    {
        std::lock_guard lock(mutex);
        reload = [&] {
            host.NotifyReloading();
            Reload(settings, log);
            host.NotifyReady(readyStatus);
        };
    }
    host.NotifyReady(readyStatus);
    std::cout << ServiceName << ": listening on port " << server.Port() << std::endl;

    {
        std::unique_lock lock(mutex);
        stopped.wait(lock, [&] { return stopRequested; });
    }
    {
        std::lock_guard lock(mutex);
        reload = nullptr;
    }
    host.NotifyStopping();
    log.LogReport(LinePriority::Notice, "HoraSrv Service Stopping");
    server.Stop(std::chrono::seconds(settings.stopGrace));
    // While the listener still exists: a look-up that outlived the grace
    // period hands its result to a stopped executor, not a destroyed one.
    source.Stop();
    log.LogReport(LinePriority::Notice, "HoraSrv Service Stopped");
    return 0;
}

} // namespace horalis
