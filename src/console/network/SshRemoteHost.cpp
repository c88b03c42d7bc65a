/*
 * Implements the remote-host interface for Linux PCs over SSH; each public call opens its own
 * session through Connect and maps what the PC answers onto the console's records. Service work
 * goes through TRemoteServiceScript via RunVerb, and ServiceState reads the status verb's digit
 * from 0 to 4. Installing runs prepare, uploads to hidden ".NAME.part" names, commit, register,
 * start, and then polls until state 3 or the time limit. Uninstalling stops the service if it
 * runs, removes it and then deletes the files. The local PC goes to TLocalAgentInstaller instead,
 * and NetBIOS look-ups go to the fallback host.
 */
#include "console/network/SshRemoteHost.h"

#include "console/network/LocalAgentInstaller.h"
#include "console/network/RemotePCInfo.h"
#include "console/network/RemoteServiceScript.h"
#include "console/network/ShellQuote.h"
#include "core/ThisProduct.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

namespace horalis {
namespace {

using Clock = std::chrono::steady_clock;
using Verb = TRemoteServiceScript::Verb;

// Length caps for the node name and the OS name before they go into TServerInfo; a longer value is
// cut, not refused.
constexpr std::size_t MaxServerName = 15;
constexpr std::size_t MaxComment = 255;

// Appends '/' unless the folder is empty or already ends in one, so "/opt/horalis" and
// "/opt/horalis/" both lead to "/opt/horalis/HoraCli".
std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// Drops every backslash, so a name given as \\pc1 reaches SSH as pc1.
std::string WithoutBackslashes(std::string name) {
    name.erase(std::remove(name.begin(), name.end(), '\\'), name.end());
    return name;
}

// Strips blanks, tabs and line ends at both ends; text that holds only these gives an empty
// string.
std::string Trimmed(std::string text) {
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The value of KEY= in an os-release text, its quotes and escapes undone.
std::string OsReleaseValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The test is a prefix match on KEY=, so a PRETTY_NAME= line never matches the key NAME;
        // the first matching line wins.
        if (line.rfind(key + "=", 0) != 0)
            continue;
        std::string value = line.substr(key.size() + 1);
        // Outer quotes come off only when both ends carry the same quote character, so
        // PRETTY_NAME="Debian GNU/Linux" gives Debian GNU/Linux, while a lone opening quote is
        // kept.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        std::string plain;
        // Each backslash is dropped and the character after it kept as it is, so say \"hi\" gives
        // say "hi"; a backslash at the very end stays.
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size())
                ++i;
            plain += value[i];
        }
        return plain;
    }
    return {};
}

constexpr const char* AgentFileName = "HoraCli";
constexpr const char* IniFileName = "HoraCli.ini";
constexpr const char* CfgFileName = "HoraCli.cfg";

} // namespace

// A null fallback is replaced by whatever RemoteHostNotAvailable() returns, and the known-hosts
// path is the data folder plus KnownHostsFileName.
TSshRemoteHost::TSshRemoteHost(const std::string& dataFolder, Options options,
                               std::shared_ptr<const IRemoteHost> fallback)
    : m_options(std::move(options)),
      m_fallback(fallback ? std::move(fallback) : RemoteHostNotAvailable()),
      m_knownHosts(WithSeparator(dataFolder) + KnownHostsFileName), m_keyPair(dataFolder) {}

// Returns a session even when the connection fails, so callers test LastFailure() rather than
// checking for null.
std::unique_ptr<TSshSession> TSshRemoteHost::Connect(const std::string& host,
                                                     std::function<bool()> aborted) const {
    auto session = std::make_unique<TSshSession>(m_options.ssh, m_knownHosts, m_keyPair,
                                                 m_options.passwordPrompt, std::move(aborted));
    if (!session->Connect(host))
        return session;
    // After a password login, the console's public key is stored on the PC so that later sessions
    // can log in by key.
    if (session->UsedPassword() && m_options.authorizeConsoleKey) {
        // The key line is one quoted word; the script only appends it when
        // it is not listed yet.
        const std::string line = m_keyPair.PublicKeyLine();
        if (!line.empty()) {
            std::string output;
            int status = 0;
            // The key goes in as $1 with "horalis" as $0. grep -qxF compares whole fixed lines,
            // and umask 077 keeps any newly created .ssh folder and file private. The result is
            // not checked: if the key cannot be stored, the session is still returned for use.
            session->Run(ShellCommand({"sh", "-c",
                                       "umask 077; mkdir -p \"$HOME/.ssh\" && "
                                       "f=\"$HOME/.ssh/authorized_keys\" && touch \"$f\" && "
                                       "{ grep -qxF \"$1\" \"$f\" || printf '%s\\n' \"$1\" >> "
                                       "\"$f\"; }",
                                       "horalis", line}),
                         output, status);
        }
    }
    return session;
}

bool TSshRemoteHost::GetRemoteServerInfo(const std::string& name, TServerInfo& info,
                                         const TAbortQuery& aborted) const {
    // The record is reset first, so a failed query leaves only the name and the reachable flag
    // set.
    info = TServerInfo{};
    info.serverName = name;
    const auto session = Connect(WithoutBackslashes(name), aborted);
    if (session->LastFailure() != TSshSession::Failure::None) {
        // Whether the PC is there is left to its agent's answer over UDP, as
        // for any PC whose server information cannot be had: a PC without
        // SSH may still run an agent.
        info.reachable = 1;
        return false;
    }
    std::string output;
    int status = 0;
    // Gets everything in one round trip: the os-release text (falling back to /usr/lib), then an
    // extra HORALIS_NODE= line holding uname -n so that OsReleaseValue can read it the same way.
    // The leading newline keeps that line separate even when the file has no final newline.
    if (!session->Run("cat /etc/os-release 2>/dev/null || cat /usr/lib/os-release 2>/dev/null; "
                      "printf '\\nHORALIS_NODE=%s\\n' \"$(uname -n)\"",
                      output, status)) {
        info.reachable = 1;
        return false;
    }
    // PRETTY_NAME is preferred, then NAME, then plain "Linux", so the comment is never empty.
    std::string osName = OsReleaseValue(output, "PRETTY_NAME");
    if (osName.empty())
        osName = OsReleaseValue(output, "NAME");
    if (osName.empty())
        osName = "Linux";
    info.comment = osName.substr(0, MaxComment);
    const std::string node = OsReleaseValue(output, "HORALIS_NODE");
    if (!node.empty())
        info.serverName = node.substr(0, MaxServerName);
    // No Windows version: the class stays 0, and the service states are
    // asked through this host.
    info.reachable = 1;
    info.serviceStatesKnown = true;
    return true;
}

void TSshRemoteHost::QueryNetBIOS(const std::string& name, std::string& ipAddress,
                                  std::string& macAddress) const {
    m_fallback->QueryNetBIOS(name, ipAddress, macAddress);
}

std::vector<TShareInfo> TSshRemoteHost::EnumShares(const std::string&, int,
                                                   std::string& error) const {
    error = "Linux PCs have no administrative shares";
    return {};
}

// verb is an int that is cast back to the script's Verb enum. The unit and run texts are built
// only for Register; the scan folders, program folder and files are always filled in. Both a
// transport failure and a non-zero exit give false, and error may be null when the reason is not
// wanted.
bool TSshRemoteHost::RunVerb(TSshSession& session, int verb, const std::string& serviceName,
                             std::string* error, std::vector<std::string> files) const {
    TRemoteServiceScript::Request request;
    request.verb = static_cast<Verb>(verb);
    request.serviceName = serviceName;
    request.scanFolders = m_options.s6ScanFolders;
    if (request.verb == Verb::Register) {
        request.unitText = UnitText();
        request.runText = RunText();
    }
    request.folder = m_options.programFolder;
    request.files = std::move(files);
    std::string output;
    int status = 0;
    if (!session.Run(TRemoteServiceScript::Command(request), output, status)) {
        if (error != nullptr)
            *error = session.LastError();
        return false;
    }
    // On a non-zero exit, error gets the script's standard-error text that Run kept in LastError.
    // If the script printed nothing, it gets the generic message instead, for example "the command
    // ended with status 3".
    if (status != 0 && error != nullptr) {
        *error = session.LastError().empty()
                     ? "the command ended with status " + std::to_string(status)
                     : session.LastError();
    }
    return status == 0;
}

// A transport failure, a non-zero exit, or any output other than a single digit from 0 to 4 after
// trimming all map to 0 (unknown); an output of "3\n" gives 3.
int TSshRemoteHost::ServiceState(TSshSession& session, const std::string& serviceName) const {
    TRemoteServiceScript::Request request;
    request.verb = Verb::Status;
    request.serviceName = serviceName;
    request.scanFolders = m_options.s6ScanFolders;
    std::string output;
    int status = 0;
    if (!session.Run(TRemoteServiceScript::Command(request), output, status) || status != 0)
        return 0;
    const std::string code = Trimmed(output);
    if (code.size() != 1 || code[0] < '0' || code[0] > '4')
        return 0;
    return code[0] - '0';
}

int TSshRemoteHost::GetServiceStatus(const std::string& machineName,
                                     const std::string& serviceName,
                                     const TAbortQuery& aborted) const {
    const auto session = Connect(WithoutBackslashes(machineName), aborted);
    if (session->LastFailure() != TSshSession::Failure::None)
        return 0;
    return ServiceState(*session, serviceName);
}

std::string TSshRemoteHost::ProgramPath() const {
    return WithSeparator(m_options.programFolder) + AgentFileName;
}

std::string TSshRemoteHost::IniPathOnPC() const {
    return WithSeparator(m_options.programFolder) + IniFileName;
}

// The s6 run script joins standard error to the log output, then execs the agent so that s6
// supervises the agent process itself rather than a shell. The paths are shell-quoted because this
// text is run by sh.
std::string TSshRemoteHost::RunText() const {
    return "#!/bin/sh\nexec 2>&1\nexec " +
           ShellCommand({ProgramPath(), "--config", IniPathOnPC()}) + "\n";
}

// The unit quotes ExecStart by systemd's rules rather than the shell's, so /opt/a%b becomes
// "/opt/a%%b". Type=notify keeps the unit activating (state 4) until the agent reports that it is
// ready.
std::string TSshRemoteHost::UnitText() const {
    // systemd unquotes words itself; "%" and "$" would be expanded.
    auto word = [](const std::string& text) {
        std::string quoted = "\"";
        for (char c : text) {
            if (c == '"' || c == '\\')
                quoted += '\\';
            if (c == '%' || c == '$')
                quoted += c;
            quoted += c;
        }
        return quoted + "\"";
    };
    return "[Unit]\nDescription=Horalis ClientService\nWants=network-online.target\n"
           "After=network-online.target\n\n[Service]\nType=notify\nExecStart=" +
           word(ProgramPath()) + " --config " + word(IniPathOnPC()) +
           "\nExecReload=/bin/kill -HUP $MAINPID\nRestart=always\nRestartSec=1\n\n[Install]\n"
           "WantedBy=multi-user.target\n";
}

// Stages the agent files in three steps: the folder is prepared, each available file is uploaded
// as ".NAME.part" with its own mode, and one Commit renames all the uploaded files at once.
bool TSshRemoteHost::CopyAgentFiles(TSshSession& session, std::string& error) const {
    std::string prepareError;
    if (!RunVerb(session, static_cast<int>(Verb::PrepareFolder), ClientServiceName,
                 &prepareError)) {
        error = "cannot create " + m_options.programFolder + ": " + prepareError;
        return false;
    }
    struct Source {
        std::string local;
        const char* name;
        unsigned mode;
    };
    // The agent's settings hold the site's session text: the agent's alone
    // (the Protector is given its own settings file without it).
    const Source sources[] = {{m_options.agentProgram, AgentFileName, 0755},
                              {m_options.clientIniFile, IniFileName, 0600},
                              {m_options.clientCfgFile, CfgFileName, 0644}};
    std::vector<std::string> copied;
    std::string failures;
    for (const Source& source : sources) {
        std::error_code ignored;
        // Sources that are unset or are not regular files are skipped rather than treated as
        // failures; the error_code keeps is_regular_file from throwing.
        if (source.local.empty() || !std::filesystem::is_regular_file(source.local, ignored))
            continue;
        const std::string temporary =
            WithSeparator(m_options.programFolder) + "." + source.name + ".part";
        // Upload failures are joined with "; " while the loop goes on with the remaining files;
        // only an abort stops the loop at once.
        if (session.Upload(source.local, temporary, source.mode)) {
            copied.push_back(source.name);
        } else {
            failures += (failures.empty() ? "" : "; ") + session.LastError();
            if (session.LastFailure() == TSshSession::Failure::Aborted)
                break;
        }
    }
    if (!failures.empty()) {
        // Nothing is put in place unless every file came across whole.
        error = failures;
        // Deletes the .part files that did arrive. Their results are ignored, since the upload
        // error is the one being reported.
        for (const auto& name : copied) {
            std::string output;
            int status = 0;
            session.Run(
                ShellCommand({"rm", "-f", "--",
                              WithSeparator(m_options.programFolder) + "." + name + ".part"}),
                output, status);
        }
        return false;
    }
    std::string commitError;
    // Commit gets only the names that were copied, so a source that was skipped is never renamed
    // into place.
    if (!RunVerb(session, static_cast<int>(Verb::Commit), ClientServiceName, &commitError,
                 copied)) {
        error = "cannot put the files in place: " + commitError;
        return false;
    }
    return true;
}

TLocalAgentInstaller TSshRemoteHost::LocalInstaller() const {
    return TLocalAgentInstaller({m_options.programFolder, m_options.agentProgram,
                                 m_options.clientIniFile, m_options.clientCfgFile},
                                UnitText(), m_options.startLimit, m_options.pollInterval);
}

bool TSshRemoteHost::InstallAgentService(TRemotePCInfo& info) const {
    // This PC is served by its own service control, not over SSH.
    if (info.IsLocalPC())
        return LocalInstaller().Install(info);
    const auto aborted = [&info] { return info.Aborted(); };
    std::string target = info.ComputerName();
    target = WithoutBackslashes(target);
    // The IP address is preferred as the SSH target when it is known and not the text "Error"; the
    // computer name is still the one shown in messages.
    if (const std::string ip = info.IPAddress(); !ip.empty() && ip != "Error")
        target = ip;
    const std::string shown = info.ComputerName().empty() ? target : info.ComputerName();

    info.SetStatusText("Copying Files");
    const auto session = Connect(target, aborted);
    if (session->LastFailure() != TSshSession::Failure::None) {
        info.SetLastError(session->LastError());
        return false;
    }
    std::string error;
    if (!CopyAgentFiles(*session, error)) {
        info.SetLastError("Failed copying Service to " + shown + ":" + m_options.programFolder +
                          ": " + error);
        return false;
    }

    info.SetStatusText("Registering Service");
    // The service is made anew, so that it runs the program just copied.
    if (!RunVerb(*session, static_cast<int>(Verb::Register), ClientServiceName, &error)) {
        // After a failed register or start, the state is read again so the record shows what the
        // PC was left in.
        info.SetAgentState(static_cast<std::uint8_t>(ServiceState(*session, ClientServiceName)));
        info.SetLastError("Failed Installing Service.  Error is: " + error);
        return false;
    }
    // An abort noticed between register and start stops here, leaving the service registered but
    // not started.
    if (info.Aborted()) {
        info.SetLastError("Failed Installing Service.  Error is: the job was ended");
        return false;
    }
    info.SetStatusText("Starting Service");
    if (!RunVerb(*session, static_cast<int>(Verb::Start), ClientServiceName, &error)) {
        info.SetAgentState(static_cast<std::uint8_t>(ServiceState(*session, ClientServiceName)));
        info.SetLastError("Failed Starting Service.  Error is: " + error);
        return false;
    }
    // Polls until state 3 (running), the time limit or an abort. With the defaults of 30000 ms and
    // 250 ms, this means roughly 120 waits at most, plus the time each status query takes.
    const auto deadline = Clock::now() + m_options.startLimit;
    int state = ServiceState(*session, ClientServiceName);
    while (state != 3 && Clock::now() < deadline && !info.Aborted()) {
        std::this_thread::sleep_for(m_options.pollInterval);
        state = ServiceState(*session, ClientServiceName);
    }
    info.SetAgentState(static_cast<std::uint8_t>(state));
    if (state != 3) {
        // The limit is shown in whole seconds: 30000 ms shows as 30 s, and any limit under 1000 ms
        // would show as 0 s.
        info.SetLastError("Failed Starting Service.  Error is: the service is not running " +
                          std::to_string(m_options.startLimit.count() / 1000) +
                          " s after its start (state " + std::to_string(state) + ")");
        return false;
    }
    return true;
}

bool TSshRemoteHost::UninstallAgentService(TRemotePCInfo& info) const {
    if (info.IsLocalPC())
        return LocalInstaller().Uninstall(info);
    const auto aborted = [&info] { return info.Aborted(); };
    std::string target = WithoutBackslashes(info.ComputerName());
    if (const std::string ip = info.IPAddress(); !ip.empty() && ip != "Error")
        target = ip;
    const auto session = Connect(target, aborted);
    if (session->LastFailure() != TSshSession::Failure::None) {
        info.SetLastError("Failed uninstalling Service: " + session->LastError());
        return false;
    }
    std::string error;
    // The stop runs only when the state reads 3, and its result is ignored; the remove verb itself
    // stops the service under both systemd and s6.
    if (ServiceState(*session, ClientServiceName) == 3) {
        info.SetStatusText("Stopping Service");
        RunVerb(*session, static_cast<int>(Verb::Stop), ClientServiceName, nullptr);
    }
    info.SetStatusText("Uninstalling Service");
    if (!RunVerb(*session, static_cast<int>(Verb::Remove), ClientServiceName, &error)) {
        info.SetLastError("Failed uninstalling Service: " + error);
        info.SetAgentState(static_cast<std::uint8_t>(ServiceState(*session, ClientServiceName)));
        return false;
    }
    // The files are deleted only after the service is gone. From here on the state is 1 (not
    // installed), even if some files stay behind.
    if (!RunVerb(*session, static_cast<int>(Verb::RemoveFiles), ClientServiceName, &error,
                 {AgentFileName, IniFileName, CfgFileName})) {
        info.SetAgentState(1);
        info.SetLastError("Failed uninstalling Service: the files stay: " + error);
        return false;
    }
    info.SetAgentState(1);
    return true;
}

} // namespace horalis
