#include "ClientTestSupport.h"

#include "core/ByteStream.h"
#include "core/ThisProduct.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmp.h>

#include <asio/co_spawn.hpp>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>


namespace horalis::test {
namespace fs = std::filesystem;

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

unsigned short FreePort(int type) {
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace

unsigned short FreeTcpPort() {
    return FreePort(SOCK_STREAM);
}

unsigned short FreeUdpPort() {
    return FreePort(SOCK_DGRAM);
}

int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

UtmpFile::UtmpFile(std::string fileName) : m_fileName(std::move(fileName)) {
    std::ofstream(m_fileName, std::ios::binary | std::ios::trunc);
}

void UtmpFile::LogOn(const std::string& userName, long pid, const std::string& display) {
    utmp boot{};
    boot.ut_type = BOOT_TIME;
    utmp entry{};
    entry.ut_type = USER_PROCESS;
    entry.ut_pid = static_cast<pid_t>(pid);
    std::strncpy(entry.ut_line, display.c_str(), sizeof entry.ut_line - 1);
    std::strncpy(entry.ut_user, userName.c_str(), sizeof entry.ut_user - 1);
    std::strncpy(entry.ut_host, display.c_str(), sizeof entry.ut_host - 1);
    entry.ut_tv.tv_sec = static_cast<std::int32_t>(std::time(nullptr));
    std::string content(reinterpret_cast<const char*>(&boot), sizeof boot);
    content.append(reinterpret_cast<const char*>(&entry), sizeof entry);
    const std::string temporary = m_fileName + ".new";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
    fs::rename(temporary, m_fileName);
}

void UtmpFile::LogOffAll() {
    std::string content = ReadTextFile(m_fileName);
    for (std::size_t at = 0; at + sizeof(utmp) <= content.size(); at += sizeof(utmp)) {
        utmp entry{};
        std::memcpy(&entry, content.data() + at, sizeof entry);
        if (entry.ut_type == USER_PROCESS)
            entry.ut_type = DEAD_PROCESS;
        std::memcpy(content.data() + at, &entry, sizeof entry);
    }
    const std::string temporary = m_fileName + ".new";
    std::ofstream(temporary, std::ios::binary | std::ios::trunc) << content;
    fs::rename(temporary, m_fileName);
}

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& extraEnvironment,
                                     const std::string& scratchFolder) {
    const std::string base = fs::path(program).filename().string();
    const auto outFile = fs::path(scratchFolder) / (base + "-stdout.txt");
    const auto errFile = fs::path(scratchFolder) / (base + "-stderr.txt");
    const long pid = SpawnProgram(program, args, extraEnvironment, outFile, errFile);
    if (pid > 0)
        m_pid = pid;
}

BackgroundProcess::~BackgroundProcess() {
    if (m_pid > 0 && !m_ended)
        Stop(std::chrono::seconds(10));
}

bool BackgroundProcess::Running() {
    if (m_pid <= 0 || m_ended)
        return false;
    int status = 0;
    const pid_t result = ::waitpid(static_cast<pid_t>(m_pid), &status, WNOHANG);
    if (result == m_pid) {
        m_ended = true;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    if (result < 0 && errno == ECHILD) {
        // Collected by code under test (which may reap what it stops).
        m_ended = true;
        return false;
    }
    return true;
}

int BackgroundProcess::Stop(std::chrono::milliseconds limit) {
    if (m_pid <= 0)
        return -1;
    if (Running())
        ::kill(static_cast<pid_t>(m_pid), SIGTERM);
    if (!WaitUntil([this] { return !Running(); }, limit)) {
        Kill();
        return -1;
    }
    return m_status;
}

void BackgroundProcess::Kill() {
    if (!Running())
        return;
    ::kill(static_cast<pid_t>(m_pid), SIGKILL);
    WaitUntil([this] { return !Running(); }, std::chrono::seconds(10));
}

bool ProcessAlive(long pid) {
    if (pid <= 0)
        return false;
    int status = 0;
    ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("State:", 0) == 0)
            return line.find('Z') == std::string::npos;
    }
    return false;
}

long ProcessUid(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) == 0)
            return std::stol(line.substr(4));
    }
    return -1;
}

std::vector<std::string> ProcessEnvironment(long pid) {
    const std::string content = ReadTextFile("/proc/" + std::to_string(pid) + "/environ");
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < content.size()) {
        auto end = content.find('\0', start);
        if (end == std::string::npos)
            end = content.size();
        entries.push_back(content.substr(start, end - start));
        start = end + 1;
    }
    return entries;
}

std::vector<std::string> ProcessDescriptors(long pid) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
        names.push_back(entry.path().filename().string());
    return names;
}

namespace {

class NullLog : public ISessionLog {
public:
    void LogWrite(std::string_view, std::string_view) override {}
    bool LogSwitch(bool, bool, std::int64_t) override { return true; }
};

class MapSource : public ITemplateSource {
public:
    asio::awaitable<TemplateFetchResult> Fetch(std::string userName,
                                               std::string computerName) override {
        std::lock_guard lock(mutex);
        ++fetches;
        TemplateFetchResult result;
        result.succeeded = true;
        if (auto it = users.find(userName); it != users.end()) {
            result.userTemplateFound = true;
            result.userTemplate.Assign(it->second);
        }
        if (auto it = pcs.find(computerName); it != pcs.end()) {
            result.pcTemplateFound = true;
            result.pcTemplate.Assign(it->second);
        }
        co_return result;
    }

    std::mutex mutex;
    std::map<std::string, TTimeTemplate> users;
    std::map<std::string, TTimeTemplate> pcs;
    int fetches = 0;
};

} // namespace

struct InProcessServer::Parts {
    NullLog log;
    MapSource source;
    SessionHandler handler{{DefaultSessionText, "version text", "9.8.7.6"}, source, log};
    std::unique_ptr<TemplateServer> server;
};

InProcessServer::InProcessServer() : m_parts(std::make_unique<Parts>()) {
    ListenerOptions options;
    options.bindAddress = "127.0.0.1";
    options.port = 0;
    options.ioThreads = 1;
    m_parts->server = std::make_unique<TemplateServer>(options, m_parts->handler, m_parts->log);
    m_parts->server->Listen();
    m_parts->server->Start();
}

InProcessServer::~InProcessServer() {
    m_parts->server->Stop(std::chrono::milliseconds(500));
}

void InProcessServer::SetUserTemplate(const std::string& userName, const TTimeTemplate& tmpl) {
    std::lock_guard lock(m_parts->source.mutex);
    m_parts->source.users[userName].Assign(tmpl);
}

void InProcessServer::SetPCTemplate(const std::string& pcName, const TTimeTemplate& tmpl) {
    std::lock_guard lock(m_parts->source.mutex);
    m_parts->source.pcs[pcName].Assign(tmpl);
}

unsigned short InProcessServer::Port() const {
    return m_parts->server->Port();
}

int InProcessServer::Fetches() const {
    std::lock_guard lock(m_parts->source.mutex);
    return m_parts->source.fetches;
}

TTimeTemplate MakeTemplate(const std::string& name, int revision, const std::string& site) {
    TTimeTemplate tmpl;
    tmpl.SetTemplateName(name);
    tmpl.SetTemplateDesc(name + " description");
    tmpl.SetRevision(revision);
    tmpl.URLs().push_back(site);
    return tmpl;
}

std::string StreamOf(const TTimeTemplate& tmpl) {
    std::string stream;
    ByteWriter writer(stream);
    tmpl.SaveToStream(writer);
    return stream;
}

} // namespace horalis::test
