#pragma once

#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <memory>
#include <string>
#include <vector>

namespace horalis::test {

// A small network of PCs in network namespaces: a hub namespace with a
// bridge at 10.231.<subnet>.1/24 and host namespaces joined to it by veth
// pairs (made inside the namespaces, so no name is ever seen in the root
// namespace). Reverse names come from a dnsmasq in the hub, which the hub's
// resolver asks. Programs that touch the network run inside the hub (Run,
// Start), never in the root namespace. Everything is removed at the end,
// also when a test fails.
class NetLab {
public:
    // Why a lab cannot be made here (not root, a tool missing); empty when it can.
    static std::string Unavailable();

    // `tag` makes the namespace names unique among tests of this program;
    // the process id makes them unique among programs.
    NetLab(const std::string& tag, int subnet);
    ~NetLab();
    NetLab(const NetLab&) = delete;
    NetLab& operator=(const NetLab&) = delete;

    // False (with Error) when a step failed; the lab is unusable then.
    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }

    std::string Hub() const { return m_hub; }
    std::string Address(int host) const; // 10.231.<subnet>.<host>
    // A host namespace with the address .`host`; `name` (when not empty) is
    // its reverse name in the hub's DNS. Call before StartNames.
    bool AddHost(int host, const std::string& name);
    // Starts the hub's DNS with the names of the hosts added so far, plus
    // `extra` records ("name,address") of addresses no host answers on.
    bool StartNames(const std::vector<std::string>& extra = {});
    // Lets every user open ICMP datagram sockets in the hub (else only raw
    // sockets, as root, can ping).
    bool AllowDatagramPing(bool allow);
    // The namespace of host .`host`.
    std::string HostNamespace(int host) const;

    // Runs a program inside `ns` (the hub when empty) to its end.
    RunResult Run(const std::vector<std::string>& command, const std::string& ns = {},
                  std::chrono::milliseconds limit = std::chrono::minutes(3));
    // Starts a program inside `ns` that runs until the lab ends.
    BackgroundProcess* Start(const std::vector<std::string>& command, const std::string& ns,
                             const std::string& logFile);

    const TempFolder& Folder() const { return m_folder; }

private:
    bool Ip(const std::vector<std::string>& args);

    std::string m_hub;
    int m_subnet;
    std::string m_error;
    TempFolder m_folder{"netlab"};
    std::vector<std::string> m_namespaces;                    // hosts, then the hub last
    std::vector<std::pair<std::string, std::string>> m_names; // name, address
    std::vector<std::unique_ptr<BackgroundProcess>> m_processes;
    std::string m_netnsEtc; // /etc/netns/<hub>, bound over /etc in the hub by `ip netns exec`
};

} // namespace horalis::test
