#include "server/NTService1.h"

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

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>

namespace horalis {
namespace fs = std::filesystem;

namespace {

int Clamp(int value, int low, int high, int fallback) {
    return (value < low || value > high) ? fallback : value;
}

std::string Absolute(const std::string& path) {
    std::error_code error;
    const auto absolute = fs::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

} // namespace

ServerSettings ServerSettings::Read(const IniFile& file) {
    ServerSettings s;
    const char* section = "Settings";
    s.port = Clamp(file.ReadInteger(section, "Port", s.port), 0, 65535, s.port);
    s.debug = file.ReadBool(section, "Debug", s.debug);
    s.debugFileSize = std::max(0, file.ReadInteger(section, "DebugFileSize", DefaultDebugFileSize));
    s.readTimeout =
        Clamp(file.ReadInteger(section, "ReadTimeout", s.readTimeout), 1, 86400, s.readTimeout);
    s.maxConnections = Clamp(file.ReadInteger(section, "MaxConnections", s.maxConnections), 1,
                             100000, s.maxConnections);
    s.bindAddress = file.ReadString(section, "BindAddress", "");
    s.ioThreads = Clamp(file.ReadInteger(section, "IOThreads", s.ioThreads), 0, 64, s.ioThreads);
    s.databaseConnections =
        Clamp(file.ReadInteger(section, "DatabaseConnections", s.databaseConnections), 1, 64,
              s.databaseConnections);
    s.pooledAttachments = file.ReadBool(section, "PooledAttachments", s.pooledAttachments);
    s.stopGrace = Clamp(file.ReadInteger(section, "StopGrace", s.stopGrace), 0, 600, s.stopGrace);
    s.sessionText = file.ReadString(SecuritySection, SessionTextKey, DefaultSessionText);
    s.versionText = file.ReadString(SecuritySection, VersionTextKey, DefaultVersionText);
    if (s.sessionText.empty())
        s.sessionText = DefaultSessionText;
    if (s.versionText.empty())
        s.versionText = DefaultVersionText;
    return s;
}

std::string TNTService1::DefaultConfigFile() {
    const std::string program = platform::FileSystem().ExecutablePath();
    const fs::path beside = fs::path(program).parent_path() / (std::string(ServiceName) + ".INI");
    std::error_code error;
    if (!program.empty() && fs::is_regular_file(beside, error))
        return beside.string();
    return std::string("/etc/horalis/") + ServiceName + ".INI";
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

bool TNTService1::NtServiceBeforeInstall(std::string& reason) const {
    if (GetServiceStatus("", ServiceName) == platform::ServiceStopped) {
        reason = std::string(ServiceName) + " is already installed";
        return false;
    }
    return true;
}

bool TNTService1::NtServiceBeforeUninstall(std::string& reason) const {
    if (GetServiceStatus("", ServiceName) == platform::ServiceNotInstalled) {
        reason = std::string(ServiceName) + " is not installed";
        return false;
    }
    return true;
}

void TNTService1::NtServiceStart() {
    std::string reason;
    if (!AddFirewallException(m_programFile, Description, &reason))
        std::cerr << ServiceName << ": " << reason << std::endl;
}

int TNTService1::Install() {
    std::string reason;
    if (!NtServiceBeforeInstall(reason)) {
        std::cerr << ServiceName << ": " << reason << std::endl;
        return 1;
    }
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
    if (!platform::ServiceControl().InstallService(definition, &reason)) {
        std::cerr << ServiceName << ": cannot install the service: " << reason << std::endl;
        return 1;
    }
    std::cout << ServiceName << ": service installed" << std::endl;
    return 0;
}

int TNTService1::Uninstall() {
    std::string reason;
    if (!NtServiceBeforeUninstall(reason)) {
        std::cerr << ServiceName << ": " << reason << std::endl;
        return 1;
    }
    if (!platform::ServiceControl().UninstallService(ServiceName, &reason)) {
        std::cerr << ServiceName << ": cannot remove the service: " << reason << std::endl;
        return 1;
    }
    std::cout << ServiceName << ": service removed" << std::endl;
    return 0;
}

int TNTService1::StartInstalled() {
    std::string reason;
    if (!platform::ServiceControl().StartService(ServiceName, &reason)) {
        std::cerr << ServiceName << ": cannot start the service: " << reason << std::endl;
        return 1;
    }
    std::cout << ServiceName << ": service started" << std::endl;
    return 0;
}

int TNTService1::NtServiceExecute(platform::IServiceHost& host) {
    std::mutex mutex;
    std::condition_variable stopped;
    bool stopRequested = false;
    platform::IServiceHost::Handlers handlers;
    handlers.onStop = [&] {
        std::lock_guard lock(mutex);
        stopRequested = true;
        stopped.notify_all();
    };
    // The host's thread calls into this frame: it must end before the frame.
    struct HostStop {
        platform::IServiceHost& host;
        ~HostStop() { host.Stop(); }
    } hostStop{host};
    std::string hostError;
    const bool hostStarted = host.Start(ServiceName, std::move(handlers), &hostError);
    if (!hostStarted && host.AlreadyRunning()) {
        std::cerr << ServiceName << ": " << hostError << std::endl;
        return 1;
    }

    const IniFile settingsFile(m_configFile);
    const ServerSettings settings = ServerSettings::Read(settingsFile);
    ServerLog log(OutputFolder() + "/" + ServiceName + ".log", m_configFile, DisplayName,
                  m_programVersion, platform::SystemInfo().OSDisplayName());
    log.LogSwitch(settings.debug, false, settings.debugFileSize);
    log.LogWrite("");
    log.LogWrite(std::string(ServiceName) + " v" + m_programVersion + " Service Starting");
    log.LogWrite("Running on: " + platform::SystemInfo().OSDisplayName());
    if (!hostStarted)
        log.LogWrite("Service control: " + hostError);
    if (settingsFile.LoadFailed())
        log.LogWrite("Cannot read the settings file " + m_configFile + "; using the defaults");
    if (!m_dataModule->SettingsError().empty())
        log.LogWrite("Database settings: " + m_dataModule->SettingsError());

    const std::string outputFolder = OutputFolder();
    std::error_code error;
    if (!fs::is_directory(outputFolder, error)) {
        log.LogWrite("Output directory does not exist.  Creating");
        fs::create_directories(outputFolder, error);
        if (fs::is_directory(outputFolder, error)) {
            log.LogWrite("Created output directory - Modifying Permissions");
            GrantEveryoneAccess(outputFolder);
        } else {
            log.LogWrite("Error creating output directory: " + outputFolder);
        }
    }

    DatabaseTemplateSource source(
        m_dataModule->ConnectionSettings(), static_cast<std::size_t>(settings.databaseConnections),
        settings.pooledAttachments ? DatabaseTemplateSource::Attachments::Pooled
                                   : DatabaseTemplateSource::Attachments::PerRequest);
    SessionHandler handler({settings.sessionText, settings.versionText, m_programVersion}, source,
                           log);
    ListenerOptions listener;
    listener.bindAddress = settings.bindAddress;
    listener.port = static_cast<unsigned short>(settings.port);
    listener.readTimeout = std::chrono::seconds(settings.readTimeout);
    listener.maxConnections = static_cast<std::size_t>(settings.maxConnections);
    listener.ioThreads = static_cast<unsigned>(settings.ioThreads);
    TemplateServer server(listener, handler, log);

    log.LogWrite("Setting the TCP Port");
    std::string bindError;
    char line[128];
    if (!server.Listen(&bindError)) {
        std::snprintf(line, sizeof line, "Error Binding to Port %d", settings.port);
        log.LogWrite(line);
        // A supervisor must see that nothing is served.
        std::cerr << ServiceName << ": " << line << ": " << bindError << std::endl;
        return 1;
    }
    server.Start();
    std::snprintf(line, sizeof line, "HoraSrv Service Started - Listening on Port %d",
                  static_cast<int>(server.Port()));
    log.LogWrite(line);
    host.NotifyReady("Listening on port " + std::to_string(server.Port()));
    std::cout << ServiceName << ": listening on port " << server.Port() << std::endl;

    {
        std::unique_lock lock(mutex);
        stopped.wait(lock, [&] { return stopRequested; });
    }
    host.NotifyStopping();
    log.LogWrite("HoraSrv Service Stopping");
    server.Stop(std::chrono::seconds(settings.stopGrace));
    // While the listener still exists: a look-up that outlived the grace
    // period hands its result to a stopped executor, not a destroyed one.
    source.Stop();
    log.LogWrite("HoraSrv Service Stopped");
    return 0;
}

} // namespace horalis
