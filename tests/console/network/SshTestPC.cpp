/*
 * Simulates a networked PC for tests. EnterOwnNetwork first moves the test process into a private
 * network namespace. Each SshTestPC then makes a named namespace linked by a veth pair, with
 * 10.77.<index>.1 on the test side and .2 inside. Start launches a shell in it under its own mount
 * namespace; the shell mounts private tmpfs folders and a replaced shadow file, then execs
 * s6-svscan, which supervises sshd when withSsh is set. Later calls reach the PC's files through
 * /proc/<pid>/root of that process and its processes through ip netns pids, and Stop kills them
 * all and deletes the namespace.
 */
#include "SshTestPC.h"

#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace horalis::test {
namespace {

namespace fs = std::filesystem;

// Looks only in these four folders, not in PATH.
bool HasProgram(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"})
        if (::access((std::string(folder) + name).c_str(), X_OK) == 0)
            return true;
    return false;
}

// One scratch folder for the whole process, made on first use and shared by every call.
std::string Scratch() {
    static TempFolder folder("horalis-sshpc-scratch");
    return folder.Path().string();
}

// Any connect failure, refused or unreachable, counts as no answer.
bool TcpAnswers(const std::string& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    ::close(fd);
    return ok;
}

// The machine's shadow file with root's password replaced.
std::string ShadowWithRootPassword(const std::string& password, const std::string& scratch) {
    // openssl passwd -6 prints a SHA-512 crypt hash; trailing line ends are stripped before it
    // goes into the shadow line.
    const RunResult hash = RunProgram("/usr/bin/openssl", {"passwd", "-6", password}, scratch);
    std::string hashed = hash.out;
    while (!hashed.empty() && (hashed.back() == '\n' || hashed.back() == '\r'))
        hashed.pop_back();
    std::istringstream lines(ReadTextFile("/etc/shadow"));
    std::string line, result;
    bool rootDone = false;
    while (std::getline(lines, line)) {
        // Only root's second field changes. Its other fields and all other lines are kept, so
        // "root:*:19500:0:99999:7:::" becomes "root:<hash>:19500:0:99999:7:::".
        if (line.rfind("root:", 0) == 0) {
            const auto rest = line.find(':', 5);
            line = "root:" + hashed + (rest == std::string::npos ? "" : line.substr(rest));
            rootDone = true;
        }
        result += line + "\n";
    }
    // With no root line at all, one is added with fixed aging fields.
    if (!rootDone)
        result += "root:" + hashed + ":19000:0:99999:7:::\n";
    return result;
}

} // namespace

// The checks run once per process in a static initializer, and every later call gets the same
// result. They test for root first, then the tools, then leaving for a new network namespace and
// raising its loopback. Since the process stays in that namespace, the veth links made later never
// touch the machine's own network.
bool EnterOwnNetwork(std::string* reason) {
    static std::string failure = [] {
        if (::geteuid() != 0)
            return std::string("needs root (network and mount namespaces)");
        for (const char* tool : {"ip", "unshare", "sshd", "s6-svscan", "s6-svc", "openssl"})
            if (!HasProgram(tool))
                return std::string("needs ") + tool;
        if (::unshare(CLONE_NEWNET) != 0)
            return std::string("cannot make a network namespace of our own");
        const RunResult up = RunProgram("/usr/sbin/ip", {"link", "set", "lo", "up"}, Scratch());
        if (up.status != 0)
            return "cannot bring up loopback: " + up.AllOutput();
        return std::string();
    }();
    if (reason != nullptr)
        *reason = failure;
    return failure.empty();
}

// The namespace name joins this process's ID and the index, so PCs of separate runs and of one run
// do not clash.
SshTestPC::SshTestPC(int index, std::string folder, Settings settings)
    : m_index(index), m_folder(std::move(folder)), m_settings(std::move(settings)),
      m_namespace("hrl-rm-" + std::to_string(::getpid()) + "-" + std::to_string(index)) {}

SshTestPC::~SshTestPC() {
    Stop();
}

std::string SshTestPC::Address() const {
    return "10.77." + std::to_string(m_index) + ".2";
}

// Before Start there is no root process and the path comes back unchanged; afterwards it goes
// through /proc/<pid>/root, which shows files as the PC's mount namespace sees them, tmpfs mounts
// included.
std::string SshTestPC::PathOnPC(const std::string& path) const {
    if (!m_root)
        return path;
    return "/proc/" + std::to_string(m_root->Pid()) + "/root" + path;
}

// Runs args[0] with the rest as its arguments; on failure the error holds the full command line
// and its output.
bool SshTestPC::Run(const std::vector<std::string>& args, std::string* error) const {
    const RunResult result = RunProgram(args[0], {args.begin() + 1, args.end()}, Scratch());
    if (result.status == 0)
        return true;
    if (error != nullptr) {
        *error = args[0];
        for (std::size_t i = 1; i < args.size(); ++i)
            *error += " " + args[i];
        *error += ": " + result.AllOutput();
    }
    return false;
}

std::string SshTestPC::LogText() const {
    return ReadTextFile(m_folder + "/pc.log");
}

// Empty until the namespace exists; otherwise ip netns pids lists each process in it, one number
// per word.
std::vector<long> SshTestPC::Pids() const {
    std::vector<long> pids;
    if (!m_namespaceMade)
        return pids;
    const RunResult result = RunProgram("/usr/sbin/ip", {"netns", "pids", m_namespace}, Scratch());
    std::istringstream words(result.out);
    long pid = 0;
    while (words >> pid)
        pids.push_back(pid);
    return pids;
}

bool SshTestPC::Start(std::string* error) {
    std::string reason;
    if (!EnterOwnNetwork(&reason)) {
        *error = reason;
        return false;
    }
    fs::create_directories(m_folder);
    const std::string ip = "/usr/sbin/ip";
    const std::string ours = "hc" + std::to_string(m_index);
    const std::string prefix = "10.77." + std::to_string(m_index) + ".";
    if (!Run({ip, "netns", "add", m_namespace}, error))
        return false;
    // Recorded right after the add, so Stop deletes the namespace even if a later step fails.
    m_namespaceMade = true;
    // The veth pair is made with its eth0 end moved into the namespace at once. The host end then
    // gets .1/24 and eth0 .2/24, and both come up along with the inside loopback, stopping at the
    // first failing command.
    if (!Run(
            {ip, "link", "add", ours, "type", "veth", "peer", "name", "eth0", "netns", m_namespace},
            error) ||
        !Run({ip, "addr", "add", prefix + "1/24", "dev", ours}, error) ||
        !Run({ip, "link", "set", ours, "up"}, error) ||
        !Run({ip, "netns", "exec", m_namespace, ip, "addr", "add", prefix + "2/24", "dev", "eth0"},
             error) ||
        !Run({ip, "netns", "exec", m_namespace, ip, "link", "set", "eth0", "up"}, error) ||
        !Run({ip, "netns", "exec", m_namespace, ip, "link", "set", "lo", "up"}, error))
        return false;

    WriteTextFile(m_folder + "/shadow", ShadowWithRootPassword(m_settings.rootPassword, Scratch()));
    // The copy is made owner-only before being bind-mounted over /etc/shadow inside the PC, where
    // root's password becomes the one from the settings.
    fs::permissions(m_folder + "/shadow", fs::perms::owner_read | fs::perms::owner_write);
    if (!Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", m_folder + "/hostkey"},
             error))
        return false;
    // sshd listens only on the PC's address, accepts root by password or key, skips PAM, and
    // writes no PID file.
    WriteTextFile(m_folder + "/sshd_config",
                  "Port 22\nListenAddress " + Address() + "\nHostKey " + m_folder +
                      "/hostkey\nPermitRootLogin yes\nPasswordAuthentication yes\n"
                      "PubkeyAuthentication yes\nKbdInteractiveAuthentication no\nUsePAM no\n"
                      "AuthorizedKeysFile .ssh/authorized_keys\nSubsystem sftp internal-sftp\n"
                      "PidFile none\nMaxStartups 200\nMaxSessions 50\nLogLevel ERROR\n");
    // The PC's own file system: what the console writes there stays there.
    std::string setup = "set -e\n"
                        "mount -t tmpfs -o mode=755 tmpfs /run\n"
                        "mount -t tmpfs -o mode=755,size=" +
                        m_settings.optSize +
                        " tmpfs /opt\n"
                        "mount -t tmpfs -o mode=755 tmpfs /var/lib\n"
                        "mount -t tmpfs -o mode=700 tmpfs /root\n"
                        "mount --bind '" +
                        m_folder +
                        "/shadow' /etc/shadow\n"
                        "mkdir -p /run/sshd /run/service\n";
    // s6-svscan starts each folder under /run/service, so sshd runs only when this folder is made.
    // printf puts the config path into the run script, and set -e stops the whole setup at its
    // first failing command.
    if (m_settings.withSsh)
        setup += "mkdir -p /run/service/sshd\n"
                 "printf '#!/bin/sh\\nexec 2>&1\\nexec /usr/sbin/sshd -D -e -f %s\\n' '" +
                 m_folder +
                 "/sshd_config' > /run/service/sshd/run\n"
                 "chmod 755 /run/service/sshd/run\n";
    // exec lets s6-svscan take over the shell's process.
    setup += "exec s6-svscan /run/service\n";
    // unshare --mount with private propagation keeps the tmpfs and bind mounts from reaching the
    // host.
    m_root = std::make_unique<BackgroundProcess>(
        ip,
        std::vector<std::string>{"netns", "exec", m_namespace, "unshare", "--mount",
                                 "--propagation", "private", "sh", "-c", setup},
        m_folder + "/pc.log");
    if (m_root->Pid() <= 0) {
        *error = "cannot start the PC";
        return false;
    }
    // The supervisor's control file appears only once s6-svscan runs, which the setup's set -e
    // allows only after every mount has succeeded.
    if (!WaitUntil([&] { return fs::exists(PathOnPC("/run/service/.s6-svscan/control")); })) {
        *error = "the PC's supervisor did not start: " + ReadTextFile(m_folder + "/pc.log");
        return false;
    }
    if (m_settings.withSsh && !WaitForSsh()) {
        *error = "sshd did not start: " + ReadTextFile(m_folder + "/pc.log");
        return false;
    }
    return true;
}

bool SshTestPC::WaitForSsh() const {
    return WaitUntil([&] { return TcpAnswers(Address(), 22); });
}

bool SshTestPC::ChangeHostKey(std::string* error) {
    // Both old files are removed first, since ssh-keygen asks before overwriting an existing key.
    fs::remove(m_folder + "/hostkey");
    fs::remove(m_folder + "/hostkey.pub");
    if (!Run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", m_folder + "/hostkey"},
             error))
        return false;
    // Down, then up: a connection seen after that is the new sshd's.
    if (!Run({"/usr/bin/s6-svc", "-wD", "-T", "20000", "-d", PathOnPC("/run/service/sshd")},
             error) ||
        !Run({"/usr/bin/s6-svc", "-u", PathOnPC("/run/service/sshd")}, error))
        return false;
    if (!WaitForSsh()) {
        *error = "sshd did not come back";
        return false;
    }
    return true;
}

// Kills every sshd process in the namespace except the supervised listener, whose PID s6-svstat
// reports, so open sessions drop while new connections still work. Processes are matched by a comm
// name starting with sshd.
void SshTestPC::CutConnections() const {
    const RunResult listener =
        RunProgram("/usr/bin/s6-svstat", {"-o", "pid", PathOnPC("/run/service/sshd")}, Scratch());
    const long listenerPid = std::atol(listener.out.c_str());
    for (long pid : Pids()) {
        const std::string comm = ReadTextFile("/proc/" + std::to_string(pid) + "/comm");
        if (pid != listenerPid && comm.rfind("sshd", 0) == 0)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
}

// Appends, so earlier keys stay; /root is the PC's tmpfs, so the keys end with the PC.
void SshTestPC::AuthorizeKey(const std::string& publicLine) const {
    fs::create_directories(PathOnPC("/root/.ssh"));
    std::ofstream(PathOnPC("/root/.ssh/authorized_keys"), std::ios::app) << publicLine << "\n";
}

// Gives "up" or "down" from s6-svstat, or "none" when it fails, as for a service folder that does
// not exist.
std::string SshTestPC::ServiceStatus(const std::string& serviceName) const {
    const RunResult result = RunProgram(
        "/usr/bin/s6-svstat", {"-o", "up", PathOnPC("/run/service/" + serviceName)}, Scratch());
    std::string text = result.out;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return result.status == 0 ? (text == "true" ? "up" : "down") : "none";
}

void SshTestPC::Stop() {
    // Every process of the PC, by its PID: the supervisor first, so that it
    // starts nothing anew.
    if (m_root && m_root->Pid() > 0)
        ::kill(m_root->Pid(), SIGKILL);
    // Up to 50 rounds, each killing every PID still listed and then waiting up to two seconds for
    // the list to shrink; the loop ends once the namespace has no processes.
    for (int round = 0; round < 50; ++round) {
        const auto pids = Pids();
        if (pids.empty())
            break;
        for (long pid : pids)
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        WaitUntil([&] { return Pids().size() < pids.size() || Pids().empty(); },
                  std::chrono::seconds(2));
    }
    // The root process object is dropped only after the killing. The namespace is deleted once,
    // and clearing the flag makes a second Stop skip it.
    m_root.reset();
    if (m_namespaceMade) {
        RunProgram("/usr/sbin/ip", {"netns", "del", m_namespace}, Scratch());
        m_namespaceMade = false;
    }
}

} // namespace horalis::test
