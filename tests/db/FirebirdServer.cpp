/*
 * Test helpers that find, start and stop the machine's Firebird 3.0 server on the loopback
 * address. Unavailable checks its causes in order: a readable SYSDBA password, then a listener on
 * the port, then an executable init script, then root rights, since only those allow StartIfNeeded
 * to start the server. StartIfNeeded runs the init script and polls Listening every 20 ms for up
 * to 30 s. ServerPid and GuardPid read the server's pid file and walk up one parent through /proc.
 * Settings combines the fixed host and port with SysdbaPassword, and ShareFolder opens a test
 * folder to the server's account.
 */
#include "FirebirdServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

namespace horalis::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* ServerScript = "/etc/init.d/firebird3.0";
constexpr const char* PasswordFile = "/etc/firebird/3.0/SYSDBA.password";
constexpr const char* PidFile = "/var/run/firebird3.0/firebird.pid";

// The field after the command name in /proc/PID/stat: the state, then the
// parent's pid; -1 for a process that is gone or a zombie.
long ParentOfLiveProcess(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The search runs from the end because the command name inside the parentheses may itself
    // contain ')'. For "123 (fb) S 1 ...", close+2 is the state 'S' and close+4 is where the
    // parent's pid "1" starts.
    const auto close = text.rfind(')');
    // The size check keeps close+4 inside the text. A gone process leaves the text empty, so no
    // ')' is found and -1 results.
    if (close == std::string::npos || close + 4 >= text.size() || text[close + 2] == 'Z')
        return -1;
    return std::strtol(text.c_str() + close + 4, nullptr, 10);
}

} // namespace

// A plain TCP connect to loopback. Success only shows that something accepts on the port, and the
// socket is closed either way.
bool FirebirdServer::Listening() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool open = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return open;
}

// The password comes first because even a running server is useless without it. A listener makes
// the tests runnable at once. Otherwise the server can only be started with the init script and
// root rights.
std::string FirebirdServer::Unavailable() {
    if (SysdbaPassword().empty())
        return std::string("the SYSDBA password cannot be read from ") + PasswordFile;
    if (Listening())
        return "";
    if (access(ServerScript, X_OK) != 0)
        return "the Firebird server is not installed (firebird3.0-server)";
    if (geteuid() != 0)
        return "the Firebird server does not run on 127.0.0.1:3050 and only root can start it";
    return "";
}

bool FirebirdServer::StartIfNeeded() {
    if (Listening())
        return false;
    const std::string command = std::string(ServerScript) + " start >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error(std::string(ServerScript) + " start failed");
    // Polls every 20 ms until the port accepts, and gives up with an exception once 30 s have
    // passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!Listening()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the Firebird server did not listen within 30 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

long FirebirdServer::ServerPid() {
    long pid = -1;
    // A missing or unreadable pid file leaves -1. A pid whose process is gone or a zombie also
    // gives -1.
    std::ifstream(PidFile) >> pid;
    return pid > 0 && ParentOfLiveProcess(pid) > 0 ? pid : -1;
}

long FirebirdServer::GuardPid() {
    const long server = ServerPid();
    const long guard = server > 0 ? ParentOfLiveProcess(server) : -1;
    // A parent pid of 1 is not accepted as the guard, so a server whose parent has become init
    // reports no guard.
    return guard > 1 ? guard : -1;
}

void FirebirdServer::Stop() {
    const std::string command = std::string(ServerScript) + " stop >/dev/null 2>&1";
    // The script's exit status is ignored, so stopping a server that does not run is not an error.
    [[maybe_unused]] const int ignored = std::system(command.c_str());
}

std::string FirebirdServer::SysdbaPassword() {
    // The variable wins whenever it is set, so setting it empty yields "" even when the file is
    // readable.
    if (const char* fromEnvironment = std::getenv("HORALIS_TEST_SYSDBA_PASSWORD"))
        return fromEnvironment;
    std::ifstream in(PasswordFile);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "ISC_PASSWORD=";
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        // The value's double quotes are removed only when both are present. The first
        // ISC_PASSWORD= line is used.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}

db::ConnectionSettings FirebirdServer::Settings(const std::string& file) {
    db::ConnectionSettings settings;
    settings.databaseFile = file;
    settings.hostName = "127.0.0.1";
    settings.port = Port;
    settings.user = "SYSDBA";
    settings.password = SysdbaPassword();
    return settings;
}

void FirebirdServer::ShareFolder(const fs::path& folder) {
    const passwd* account = getpwnam("firebird");
    // Running as root with a "firebird" account, the folder is handed to that account. Otherwise,
    // or when chown fails, fs::perms::all opens it to everyone (0777).
    if (geteuid() == 0 && account != nullptr &&
        chown(folder.c_str(), account->pw_uid, account->pw_gid) == 0)
        return;
    fs::permissions(folder, fs::perms::all);
}

} // namespace horalis::test
