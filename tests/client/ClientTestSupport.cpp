#include "ClientTestSupport.h"

#include "core/ByteStream.h"
#include "core/ThisProduct.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utmp.h>

#include <asio/co_spawn.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace horalis::test {
namespace fs = std::filesystem;

int CountOf(const std::string& text, const std::string& needle) {
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

UtmpFile::UtmpFile(std::string fileName) : m_fileName(std::move(fileName)) {
    std::ofstream(m_fileName, std::ios::binary | std::ios::trunc);
}

utmp UtmpEntry(short type, const std::string& user, long pid, const std::string& line,
               const std::string& host) {
    utmp entry{};
    entry.ut_type = type;
    entry.ut_pid = static_cast<pid_t>(pid);
    std::strncpy(entry.ut_user, user.c_str(), sizeof entry.ut_user - 1);
    std::strncpy(entry.ut_line, line.c_str(), sizeof entry.ut_line - 1);
    std::strncpy(entry.ut_host, host.c_str(), sizeof entry.ut_host - 1);
    return entry;
}

void UtmpFile::LogOn(const std::string& userName, long pid, const std::string& display) {
    utmp boot{};
    boot.ut_type = BOOT_TIME;
    utmp entry = UtmpEntry(USER_PROCESS, userName, pid, display, display);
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

SilentListener::SilentListener(int backlog) {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(m_fd, backlog) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    if (m_fd >= 0)
        ::close(m_fd);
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
