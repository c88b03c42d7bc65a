#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <string>
#include <vector>

namespace horalis {

class TRemotePCInfo;

// A server's basic information as the PC's server service reports it.
struct TServerInfo {
    std::string serverName; // up to 15 characters
    std::string comment;    // up to 255 characters
    std::uint32_t majorVersion = 0;
    std::uint32_t minorVersion = 0;
    std::uint32_t typeFlags = 0;
    // 1 unless the failure said that the network path was not found: a PC
    // that refuses to answer still counts as reachable.
    std::uint8_t reachable = 0;
    // The PC's service states can be asked through the same remote host
    // although it has no Windows version class (a Linux PC over SSH).
    bool serviceStatesKnown = false;
};

// One share of a PC.
struct TShareInfo {
    enum Kind : std::uint32_t {
        Disk = 0,
        PrintQueue = 1,
        Device = 2,
        IPC = 3,
        Special = 0x80000000u, // the administrative shares ("C$", "ADMIN$")
    };
    std::string name;
    std::uint32_t kind = Disk;
    std::string remark;
    std::string path; // level 2 only
};

// What the console asks of another PC beyond the agent's UDP port: its
// server information, NetBIOS names, shares, the state of the agent's
// service, and installing or removing the agent. TSshRemoteHost is the form
// for Linux PCs; RemoteHostNotAvailable() answers every question with "not
// available" in a way that leaves the agent queries over UDP working.
// Implementations are called from job threads, several at once; none may
// throw.
// Asked now and then during a long question; true ends it early, as a
// failure. Empty: never.
using TAbortQuery = std::function<bool()>;

class IRemoteHost {
public:
    virtual ~IRemoteHost() = default;

    // `name` with or without the two leading backslashes. False on failure
    // (also when `aborted` says so), with `info` zeroed except its name and
    // reachable flag.
    virtual bool GetRemoteServerInfo(const std::string& name, TServerInfo& info,
                                     const TAbortQuery& aborted) const = 0;

    // The name's IPv4 and adapter address over NetBIOS; "Error" in either
    // when it cannot tell.
    virtual void QueryNetBIOS(const std::string& name, std::string& ipAddress,
                              std::string& macAddress) const = 0;

    // The shares of `server` at `level` (2 with paths, 1 without); empty with
    // `error` set on failure.
    virtual std::vector<TShareInfo> EnumShares(const std::string& server, int level,
                                               std::string& error) const = 0;

    // The service state code (0 to 4) of `serviceName` on `machineName`; 0
    // when `aborted` ends the question.
    virtual int GetServiceStatus(const std::string& machineName, const std::string& serviceName,
                                 const TAbortQuery& aborted) const = 0;

    // Puts the agent on the PC and starts it, or stops and removes it. Each
    // reports through `info` (StatusText while it works, LastError on
    // failure, AgentState) and returns true on success.
    virtual bool InstallAgentService(TRemotePCInfo& info) const = 0;
    virtual bool UninstallAgentService(TRemotePCInfo& info) const = 0;
};

// The version class (the table of GetWindowsVersionClass) of a PC from its
// server information: 2 to 4 for the Windows 95 family, 5 for NT 4 and
// older, 6 Windows 2000, 7 XP, 9 Server 2003, 10 Vista, 11 Server 2008, 12
// Windows 7 and newer; 0 when the record does not tell.
int WindowsVersionClassOf(const TServerInfo& info);

// The stand-in until the remote facilities exist: server information fails
// with the PC counted as reachable (so its agent is asked over UDP only),
// NetBIOS finds nothing (names go to DNS), no shares, service state 0, and
// install and uninstall fail with a LastError that says why.
std::shared_ptr<const IRemoteHost> RemoteHostNotAvailable();

} // namespace horalis
