/*
 * Builds a test network of Linux network namespaces by running the ip tool, and runs dnsmasq and
 * test programs inside it. The constructor makes the hub namespace with bridge br0 at .1 and a
 * resolv.conf under /etc/netns/<hub>. AddHost makes a host namespace joined to br0 by a veth pair
 * and records its name. StartNames then starts dnsmasq with the names recorded so far, so hosts
 * must be added first. Run and Start put `ip netns exec <ns>` before every command, and the
 * destructor stops the started processes before deleting the namespaces and the /etc/netns folder.
 */
#include "NetLab.h"

#include "support/Waiting.h"

#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace horalis::test {
namespace {

// Absolute paths, so Unavailable checks the very programs that Ip, Run and Start later execute.
const std::string IpTool = "/usr/sbin/ip";
const std::string DnsTool = "/usr/sbin/dnsmasq";

// Shared by every lab in the process; the post-increment in the constructor gives each lab its own
// number even when two tests pass the same tag.
std::atomic<int> g_labs{0};

} // namespace

// Returns only the first reason found: root is checked before the tools, and ip before dnsmasq.
std::string NetLab::Unavailable() {
    if (geteuid() != 0)
        return "network namespaces need root";
    for (const std::string& tool : {IpTool, DnsTool})
        if (access(tool.c_str(), X_OK) != 0)
            return tool + " is not installed";
    return {};
}

NetLab::NetLab(const std::string& tag, int subnet) : m_subnet(subnet) {
    // Example: pid 4242, first lab of the process, tag "dns" gives "hnd2-4242-0-dns".
    m_hub = "hnd2-" + std::to_string(getpid()) + "-" + std::to_string(g_labs++) + "-" + tag;
    m_netnsEtc = "/etc/netns/" + m_hub;
    // When this fails the lab keeps m_namespaces empty, so the destructor deletes no namespace,
    // and Ok() reports the error.
    if (!Ip({"netns", "add", m_hub})) {
        m_error = "cannot make namespace " + m_hub;
        return;
    }
    // Recorded as soon as it exists, so the destructor removes it even if a later step fails;
    // hosts are later inserted in front, which keeps the hub last.
    m_namespaces.push_back(m_hub);
    const bool made = Ip({"-n", m_hub, "link", "set", "lo", "up"}) &&
                      Ip({"-n", m_hub, "link", "add", "br0", "type", "bridge"}) &&
                      Ip({"-n", m_hub, "addr", "add", Address(1) + "/24", "dev", "br0"}) &&
                      Ip({"-n", m_hub, "link", "set", "br0", "up"});
    if (!made)
        m_error = "cannot set up the hub's bridge";
    std::error_code ignored;
    std::filesystem::create_directories(m_netnsEtc, ignored);
    // Until the hub's DNS runs, look-ups go to the hub's own loopback, where
    // nothing answers: never off the machine.
    WriteTextFile(m_netnsEtc + "/resolv.conf", "nameserver 127.0.0.1\noptions timeout:1\n");
}

NetLab::~NetLab() {
    // Each process gets up to five seconds to stop, and all of them stop before any namespace is
    // deleted.
    for (auto& process : m_processes)
        process->Stop(std::chrono::seconds(5));
    m_processes.clear();
    // Hosts first: deleting a host namespace takes its veth pair with it.
    for (auto it = m_namespaces.rbegin(); it != m_namespaces.rend(); ++it)
        Ip({"netns", "del", *it});
    std::error_code ignored;
    std::filesystem::remove_all(m_netnsEtc, ignored);
}

std::string NetLab::Address(int host) const {
    return "10.231." + std::to_string(m_subnet) + "." + std::to_string(host);
}

std::string NetLab::HostNamespace(int host) const {
    return m_hub + "-h" + std::to_string(host);
}

bool NetLab::AddHost(int host, const std::string& name) {
    const std::string ns = HostNamespace(host);
    // Only the hub end needs a name unique per host; the host end is created as eth0 directly
    // inside the host namespace.
    const std::string hubEnd = "v" + std::to_string(host);
    // Adding the same host number twice fails here, because the namespace name already exists.
    if (!Ip({"netns", "add", ns}))
        return false;
    // Inserted before the later steps, so a half-built host is still deleted by the destructor.
    m_namespaces.insert(m_namespaces.begin(), ns);
    const bool made = Ip({"-n", m_hub, "link", "add", hubEnd, "type", "veth", "peer", "name",
                          "eth0", "netns", ns}) &&
                      Ip({"-n", m_hub, "link", "set", hubEnd, "master", "br0", "up"}) &&
                      Ip({"-n", ns, "addr", "add", Address(host) + "/24", "dev", "eth0"}) &&
                      Ip({"-n", ns, "link", "set", "eth0", "up"}) &&
                      Ip({"-n", ns, "link", "set", "lo", "up"});
    // A name is recorded only for a fully built host, so StartNames never publishes an address
    // that nothing answers on.
    if (made && !name.empty())
        m_names.emplace_back(name, Address(host));
    return made;
}

bool NetLab::StartNames(const std::vector<std::string>& extra) {
    // -k keeps dnsmasq in the foreground, so the tracked process is dnsmasq itself; --no-resolv
    // and --no-hosts leave only the host records to answer from.
    std::vector<std::string> command = {DnsTool,
                                        "-k",
                                        "--conf-file=/dev/null",
                                        "--no-resolv",
                                        "--no-hosts",
                                        "--bind-interfaces",
                                        "--listen-address=" + Address(1),
                                        "--except-interface=lo",
                                        "--user=root",
                                        "--pid-file=",
                                        "--log-facility=-",
                                        "--cache-size=0"};
    for (const auto& [name, address] : m_names)
        command.push_back("--host-record=" + name + "," + address);
    for (const std::string& record : extra)
        command.push_back("--host-record=" + record);
    const std::string log = m_folder.File("dnsmasq.log");
    if (Start(command, m_hub, log) == nullptr)
        return false;
    // Waits for "started" in the log; on a timeout the process stays in m_processes and is stopped
    // by the destructor.
    if (!WaitUntil([&] { return ReadTextFile(log).find("started") != std::string::npos; }))
        return false;
    // The resolver is switched only after the server is up, so look-ups never reach a hub address
    // with nothing listening.
    WriteTextFile(m_netnsEtc + "/resolv.conf",
                  "nameserver " + Address(1) + "\noptions timeout:1 attempts:2\n");
    return true;
}

bool NetLab::AllowDatagramPing(bool allow) {
    // Runs in the hub (empty ns), so it sets the hub's range; "1 0" is an empty group range, which
    // allows no group.
    return Run({"/usr/sbin/sysctl", "-qw",
                std::string("net.ipv4.ping_group_range=") + (allow ? "0 2147483647" : "1 0")})
               .status == 0;
}

RunResult NetLab::Run(const std::vector<std::string>& command, const std::string& ns,
                      std::chrono::milliseconds limit) {
    std::vector<std::string> args = {"netns", "exec", ns.empty() ? m_hub : ns};
    args.insert(args.end(), command.begin(), command.end());
    // The working directory is the lab's temporary folder, and the result keeps the program's exit
    // status.
    return RunProgram(IpTool, args, m_folder.Path().string(), {}, limit);
}

// The returned pointer does not own the process: m_processes does, and it stays valid until the
// lab is destroyed; on a failed start it is nullptr and the process is dropped.
BackgroundProcess* NetLab::Start(const std::vector<std::string>& command, const std::string& ns,
                                 const std::string& logFile) {
    std::vector<std::string> args = {"netns", "exec", ns.empty() ? m_hub : ns};
    args.insert(args.end(), command.begin(), command.end());
    // `ip netns exec` runs the program in its own process: the pid is the program's.
    auto process = std::make_unique<BackgroundProcess>(IpTool, args, logFile);
    if (process->Pid() < 0)
        return nullptr;
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

// Runs ip in the caller's own namespace with a 30 second limit; true only for exit status 0.
bool NetLab::Ip(const std::vector<std::string>& args) {
    return RunProgram(IpTool, args, m_folder.Path().string(), {}, std::chrono::seconds(30))
               .status == 0;
}

} // namespace horalis::test
