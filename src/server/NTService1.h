#pragma once

#include "core/IniFile.h"
#include "core/ThisProduct.h"
#include "platform/ServiceHost.h"
#include "service/ServiceShell.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace horalis {

class ServerLog;
class TFirebirdDataModule;

// HoraSrv.INI, section "Settings" (and "Security" for the proof texts).
struct ServerSettings {
    int port = DefaultServerPort;
    bool debug = false;
    std::int64_t debugFileSize = DefaultDebugFileSize; // 0 = no limit
    // How long a peer may keep us waiting, in seconds.
    int readTimeout = 60;
    // Connections served at once; more are closed at once and logged.
    int maxConnections = 1000;
    // Connections from one address at once; 0 = no cap.
    int maxConnectionsPerAddress = 50;
    // Seconds a connection may last in all; 0 = three times readTimeout.
    int connectionTimeLimit = 0;
    // Addresses besides loopback that may switch the log ("LOG.ON").
    std::vector<std::string> logControlFrom;
    // "" = every local address.
    std::string bindAddress;
    // Threads running connections; 0 = one per processor.
    int ioThreads = 0;
    // Look-ups running at once, each on its own database attachment.
    int databaseConnections = 4;
    // 0 attaches for every request instead of keeping attachments open.
    bool pooledAttachments = true;
    // Seconds that exchanges in progress get to end after a stop request.
    int stopGrace = 5;
    std::string sessionText;
    std::string versionText;
    // What was wrong in the file: lines that mean nothing, and values that
    // cannot be used (the service does not start on those).
    std::vector<std::string> warnings;
    std::vector<std::string> errors;

    static ServerSettings Read(const IniFile& file);
};

// The HoraSrv service: reads its settings, prepares its folders and log,
// and runs the listener until it is asked to stop.
class TNTService1 final : public IServiceProgram {
public:
    static constexpr const char* ServiceName = "HoraSrv";
    static constexpr const char* DisplayName = "HoraSrv";
    static constexpr const char* Description = "Horalis Service";

    struct Options {
        // "" = DefaultConfigFile().
        std::string configFile;
        // "Settings.ini" of the database; "" = the data module's default.
        std::string databaseSettingsFile;
    };

    // HoraSrv.INI beside the program when it is there, else in /etc/horalis/.
    static std::string DefaultConfigFile();
    // The server's output folder (with its log) in the product data folder.
    static std::string OutputFolder();

    // NtServiceCreate: takes the database settings; connects nothing.
    explicit TNTService1(Options options);
    // NtServiceDestroy.
    ~TNTService1() override;

    // The unit "/install" writes: it runs this program with the files of
    // this run.
    platform::ServiceDefinition Definition() const override;
    // NtServiceStart, then NtServiceExecute.
    int Run(platform::IServiceHost& host) override;

    // Registers the program with the firewall where one needs it.
    void NtServiceStart();
    // Runs the service until a stop request; returns the exit status (0
    // after a stop, non-zero when the port could not be had).
    int NtServiceExecute(platform::IServiceHost& host);

private:
    // SIGHUP: the log follows "Debug" and "DebugFileSize" at once; other
    // changes are noted for the next start.
    void Reload(const ServerSettings& running, ServerLog& log) const;

    Options m_options;
    std::string m_configFile;
    std::string m_programFile;
    std::string m_programVersion;
    std::unique_ptr<TFirebirdDataModule> m_dataModule;
};

} // namespace horalis
