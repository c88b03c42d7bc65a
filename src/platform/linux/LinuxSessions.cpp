/*
 * Finds the active graphical session and builds an environment for starting programs in it. There
 * are two sources: logind, queried through libsystemd's sd-login functions loaded at run time when
 * /run/systemd/seats exists, and otherwise utmp records, whose file HORALIS_UTMP_FILE can name.
 * Both feed CompleteSession, which fills in account data from the password database. It then takes
 * the desktop variables from the session leader's /proc environment and fills gaps from the usual
 * per-user locations. FindShellProcess and GetShellUserSID build on ActiveDesktopSession; here a
 * SID is the user id written in decimal.
 */
#include "platform/linux/LinuxSessions.h"

#include "platform/linux/ProcessLiveness.h"

#include <dlfcn.h>
#include <paths.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmp.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace horalis::platform {
namespace fs = std::filesystem;

namespace {

std::string FixedField(const char* field, std::size_t size) {
    // utmp fields may fill their whole array without a NUL, so the length is capped at the field
    // size.
    return std::string(field, ::strnlen(field, size));
}

bool DirectoryExists(const std::string& path) {
    std::error_code error;
    return !path.empty() && fs::is_directory(path, error);
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

// The variables of a process's environment that say how to reach its
// desktop; the rest of it is none of a new program's business.
std::map<std::string, std::string> SessionVariables(long pid) {
    static const char* const wanted[] = {"DISPLAY",
                                         "XAUTHORITY",
                                         "XDG_RUNTIME_DIR",
                                         "DBUS_SESSION_BUS_ADDRESS",
                                         "WAYLAND_DISPLAY",
                                         "XDG_SESSION_ID",
                                         "XDG_SESSION_TYPE",
                                         "XDG_CURRENT_DESKTOP",
                                         "LANG",
                                         "LANGUAGE",
                                         "LC_ALL"};
    std::map<std::string, std::string> found;
    // Without a leader pid the map is empty, and CompleteSession falls back to its per-user
    // defaults.
    if (pid <= 0)
        return found;
    // A /proc file tells no size; read it up to a bound.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string content;
    char chunk[4096];
    // The read stops at about 1 MiB and may run up to one chunk past it. gcount also counts the
    // final partial chunk.
    while (in && content.size() < 1024 * 1024) {
        in.read(chunk, sizeof chunk);
        content.append(chunk, static_cast<std::size_t>(in.gcount()));
    }
    std::size_t start = 0;
    while (start < content.size()) {
        // Entries are NUL-separated; a last entry without a NUL runs to the end of the content.
        std::size_t end = content.find('\0', start);
        if (end == std::string::npos)
            end = content.size();
        const std::string entry = content.substr(start, end - start);
        start = end + 1;
        const auto equals = entry.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string name = entry.substr(0, equals);
        for (const char* w : wanted) {
            // emplace keeps the first value if a name appears twice.
            if (name == w)
                found.emplace(name, entry.substr(equals + 1));
        }
    }
    return found;
}

// sd-login, bound at run time.
struct SdLogin {
    using SeatGetActive = int (*)(const char*, char**, uid_t*);
    using SessionGetText = int (*)(const char*, char**);
    using SessionGetLeader = int (*)(const char*, pid_t*);

    SeatGetActive seatGetActive = nullptr;
    SessionGetText sessionGetType = nullptr;
    SessionGetText sessionGetDisplay = nullptr;
    SessionGetLeader sessionGetLeader = nullptr;
    bool loaded = false;

    SdLogin() {
        // The handle is not closed here, so the function pointers stay valid for the life of the
        // process.
        void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return;
        seatGetActive = reinterpret_cast<SeatGetActive>(::dlsym(library, "sd_seat_get_active"));
        sessionGetType = reinterpret_cast<SessionGetText>(::dlsym(library, "sd_session_get_type"));
        sessionGetDisplay =
            reinterpret_cast<SessionGetText>(::dlsym(library, "sd_session_get_display"));
        sessionGetLeader =
            reinterpret_cast<SessionGetLeader>(::dlsym(library, "sd_session_get_leader"));
        // All four functions must resolve, or none of them are used.
        loaded = seatGetActive && sessionGetType && sessionGetDisplay && sessionGetLeader;
    }
    static const SdLogin& Get() {
        // A function-local static loads the library once, on first use.
        static const SdLogin instance;
        return instance;
    }
};

std::string TakeText(char* text) {
    std::string result = text != nullptr ? text : "";
    // Takes ownership of a string allocated by sd-login and frees it; a null pointer gives an
    // empty string.
    std::free(text);
    return result;
}

bool LogindRuns() {
    // logind keeps its state here; sd-login reads it.
    return DirectoryExists("/run/systemd/seats");
}

} // namespace

std::string LinuxSessions::UtmpFile() {
    if (const char* file = std::getenv("HORALIS_UTMP_FILE"); file != nullptr && *file != '\0')
        return file;
    return _PATH_UTMP;
}

bool LinuxSessions::FromUtmp(const std::string& fileName, DesktopSession& session,
                             std::string* why) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        if (why != nullptr)
            *why = "cannot read " + fileName;
        return false;
    }
    utmp record{};
    // Records in file order: the first session on a display wins.
    while (in.read(reinterpret_cast<char*>(&record), sizeof record)) {
        if (record.ut_type != USER_PROCESS)
            continue;
        const std::string line = FixedField(record.ut_line, sizeof record.ut_line);
        const std::string host = FixedField(record.ut_host, sizeof record.ut_host);
        std::string display;
        // A local X display such as ":0" may appear in ut_line or in ut_host. ut_line is checked
        // first.
        if (!line.empty() && line.front() == ':')
            display = line;
        else if (!host.empty() && host.front() == ':')
            display = host;
        // Records whose process has died are stale and skipped.
        if (display.empty() || !ProcessAlive(record.ut_pid))
            continue;
        DesktopSession candidate;
        candidate.source = "utmp";
        candidate.userName = FixedField(record.ut_user, sizeof record.ut_user);
        candidate.leaderPid = record.ut_pid;
        candidate.display = display;
        // A record whose user cannot be completed is skipped in favour of later ones, not
        // reported.
        if (candidate.userName.empty() || !CompleteSession(candidate, nullptr))
            continue;
        session = std::move(candidate);
        return true;
    }
    if (why != nullptr)
        *why = "no user is logged on to a display (" + fileName + ")";
    return false;
}

bool LinuxSessions::FromLogind(DesktopSession& session, std::string* why) {
    const SdLogin& sd = SdLogin::Get();
    if (!sd.loaded) {
        if (why != nullptr)
            *why = "libsystemd is not available";
        return false;
    }
    char* id = nullptr;
    uid_t uid = 0;
    // The id is freed on this failure path as well, so it does not leak.
    if (sd.seatGetActive("seat0", &id, &uid) < 0 || id == nullptr) {
        std::free(id);
        if (why != nullptr)
            *why = "no active session on seat0";
        return false;
    }
    const std::string sessionId = TakeText(id);
    char* text = nullptr;
    // If the type cannot be read, it becomes empty and the session is reported as not graphical.
    const std::string type = sd.sessionGetType(sessionId.c_str(), &text) >= 0 ? TakeText(text) : "";
    if (type != "x11" && type != "wayland") {
        if (why != nullptr)
            *why = "the active session " + sessionId + " is not graphical (" + type + ")";
        return false;
    }
    text = nullptr;
    // `session` is reset only after both checks pass, so the earlier failures leave the caller's
    // object untouched.
    session = DesktopSession{};
    session.source = "logind";
    session.uid = static_cast<long>(uid);
    // An empty display here is not final: CompleteSession may still take DISPLAY from the leader's
    // environment.
    session.display =
        sd.sessionGetDisplay(sessionId.c_str(), &text) >= 0 ? TakeText(text) : std::string();
    pid_t leader = 0;
    if (sd.sessionGetLeader(sessionId.c_str(), &leader) >= 0)
        session.leaderPid = leader;
    return CompleteSession(session, why);
}

bool LinuxSessions::CompleteSession(DesktopSession& session, std::string* why) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    // utmp supplies a name and logind a uid, so the lookup goes by whichever one is set.
    const int result =
        session.userName.empty()
            ? ::getpwuid_r(static_cast<uid_t>(session.uid), &entry, buffer.data(), buffer.size(),
                           &found)
            : ::getpwnam_r(session.userName.c_str(), &entry, buffer.data(), buffer.size(), &found);
    if (result != 0 || found == nullptr) {
        if (why != nullptr)
            *why = "unknown user " +
                   (session.userName.empty() ? std::to_string(session.uid) : session.userName);
        return false;
    }
    // Name, uid and gid are overwritten from the database entry, so both sources end up with the
    // same fields.
    session.userName = entry.pw_name;
    session.uid = static_cast<long>(entry.pw_uid);
    session.gid = static_cast<long>(entry.pw_gid);
    session.home = entry.pw_dir != nullptr ? entry.pw_dir : "";
    session.shell = entry.pw_shell != nullptr ? entry.pw_shell : "";

    auto variables = SessionVariables(session.leaderPid);
    // A display already known for the session overrides the leader's DISPLAY; otherwise the
    // leader's value fills it in.
    if (!session.display.empty())
        variables["DISPLAY"] = session.display;
    else if (auto it = variables.find("DISPLAY"); it != variables.end())
        session.display = it->second;
    const std::string runtime = "/run/user/" + std::to_string(session.uid);
    // Fallback example: uid 1000 gives /run/user/1000 when that directory exists.
    if (!variables.count("XDG_RUNTIME_DIR") && DirectoryExists(runtime))
        variables["XDG_RUNTIME_DIR"] = runtime;
    // The bus address is used only if a socket really exists at that path, for example
    // unix:path=/run/user/1000/bus.
    if (!variables.count("DBUS_SESSION_BUS_ADDRESS") && variables.count("XDG_RUNTIME_DIR")) {
        const std::string bus = variables["XDG_RUNTIME_DIR"] + "/bus";
        struct stat info {};
        if (::stat(bus.c_str(), &info) == 0 && S_ISSOCK(info.st_mode))
            variables["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus;
    }
    if (!variables.count("XAUTHORITY") && FileExists(session.home + "/.Xauthority"))
        variables["XAUTHORITY"] = session.home + "/.Xauthority";
    // HOME, USER, LOGNAME and PATH are always set, replacing anything taken from the leader. SHELL
    // is set only when the account names a shell.
    variables["HOME"] = session.home;
    variables["USER"] = session.userName;
    variables["LOGNAME"] = session.userName;
    if (!session.shell.empty())
        variables["SHELL"] = session.shell;
    variables["PATH"] = "/usr/local/bin:/usr/bin:/bin";

    session.environment.clear();
    // std::map is ordered, so the environment list comes out sorted by variable name.
    for (const auto& [name, value] : variables)
        session.environment.push_back(name + "=" + value);
    return true;
}

bool LinuxSessions::ActiveDesktopSession(DesktopSession& session, std::string* why) const {
    const char* forced = std::getenv("HORALIS_UTMP_FILE");
    // Setting HORALIS_UTMP_FILE forces the utmp route even where logind runs.
    if ((forced == nullptr || *forced == '\0') && LogindRuns())
        return FromLogind(session, why);
    return FromUtmp(UtmpFile(), session, why);
}

bool LinuxSessions::FindShellProcess(ShellProcess& shell) const {
    DesktopSession session;
    // Without a leader pid there is no process to report.
    if (!ActiveDesktopSession(session, nullptr) || session.leaderPid <= 0)
        return false;
    shell.pid = session.leaderPid;
    std::error_code error;
    const auto image =
        fs::read_symlink("/proc/" + std::to_string(session.leaderPid) + "/exe", error);
    // The session is still reported when its executable link cannot be read; only imagePath stays
    // empty.
    shell.imagePath = error ? std::string() : image.string();
    return true;
}

std::string LinuxSessions::GetShellUserSID() const {
    DesktopSession session;
    if (!ActiveDesktopSession(session, nullptr) || session.uid < 0)
        return {};
    return std::to_string(session.uid);
}

std::string LinuxSessions::SIDToAccountName(const std::string& sid) const {
    // Only strings of 1 to 10 decimal digits are accepted, so stoul never sees a sign or other
    // characters.
    if (sid.empty() || sid.size() > 10 || sid.find_first_not_of("0123456789") != std::string::npos)
        return {};
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(static_cast<uid_t>(std::stoul(sid)), &entry, buffer.data(), buffer.size(),
                     &found) != 0 ||
        found == nullptr)
        return {};
    return entry.pw_name;
}

} // namespace horalis::platform
