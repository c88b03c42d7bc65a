#pragma once

#include "support/ChildProcess.h"

#include <memory>
#include <string>
#include <vector>

namespace horalis::test {

// Moves this test process into a network namespace of its own (loopback
// up), so that the PCs' links and addresses touch nothing outside the test.
// Must run before the first thread starts; does it once. False with the
// reason when that is not possible (not root, no "ip").
bool EnterOwnNetwork(std::string* reason);

// A Linux PC for the console's remote work: a network namespace linked to
// this process's own network (PC at 10.77.N.2, this end 10.77.N.1), a mount
// namespace of its own (private /run, /opt, /var/lib and /root, and an
// /etc/shadow that gives root a known password), s6-svscan on /run/service
// as its supervisor and, unless told otherwise, sshd as an s6 service on
// port 22. Every process of the PC is ended by its PID and the namespace
// removed when the object goes.
class SshTestPC {
public:
    struct Settings {
        bool withSsh = true;
        std::string rootPassword = "pc-root-secret";
        // Size of the PC's /opt (a tmpfs).
        std::string optSize = "64m";
    };

    // `index` 1 to 250, unique in the test; `folder` belongs to the test.
    SshTestPC(int index, std::string folder, Settings settings);
    ~SshTestPC();
    SshTestPC(const SshTestPC&) = delete;
    SshTestPC& operator=(const SshTestPC&) = delete;

    // Sets the PC up and waits until sshd accepts connections (when it has
    // one). False with the reason.
    bool Start(std::string* error);

    std::string Address() const;
    std::string NamespaceName() const { return m_namespace; }
    // A path of the PC's own file system as this process sees it.
    std::string PathOnPC(const std::string& path) const;
    // What the PC's supervisor and its services printed.
    std::string LogText() const;
    // The processes that run in the PC.
    std::vector<long> Pids() const;
    // Ends every open SSH connection of the PC at once (its sshd session
    // processes), as a PC that goes away would; sshd itself stays.
    void CutConnections() const;
    // Gives sshd a new host key and restarts it; waits until it answers.
    bool ChangeHostKey(std::string* error);
    // Lists a public key for root's logins.
    void AuthorizeKey(const std::string& publicLine) const;
    // The PC's own view of a service's state: "up"/"down" from s6-svstat.
    std::string ServiceStatus(const std::string& serviceName) const;

private:
    bool Run(const std::vector<std::string>& args, std::string* error) const;
    bool WaitForSsh() const;
    void Stop();

    int m_index;
    std::string m_folder;
    Settings m_settings;
    std::string m_namespace;
    bool m_namespaceMade = false;
    std::unique_ptr<BackgroundProcess> m_root; // s6-svscan, the PC's first process
};

} // namespace horalis::test
