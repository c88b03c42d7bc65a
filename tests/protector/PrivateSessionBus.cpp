/*
 * Runs a dbus-daemon as a private session bus inside a test folder and talks to it through
 * dbus-send. Start writes a bus configuration that listens on a socket in the folder, launches the
 * daemon in the foreground, and waits until the socket exists and the bus answers GetId; any
 * failure stops what was started. Send and HasOwner run dbus-send against this bus's address. Stop
 * ends the daemon's whole process group, and does so once.
 */
#include "protector/PrivateSessionBus.h"

#include "support/Waiting.h"

#include <csignal>
#include <filesystem>
#include <fstream>

namespace horalis::test {

PrivateSessionBus::~PrivateSessionBus() {
    // Stopping here keeps the bus and anything it started from outliving the test object.
    Stop();
}

bool PrivateSessionBus::Start(const std::string& folder, std::string* error) {
    namespace fs = std::filesystem;
    // Records the reason, tears down whatever has started so far, and returns false for Start to
    // pass on.
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        Stop();
        return false;
    };
    m_folder = folder;
    const fs::path root(folder);
    // The scratch folder is where each dbus-send run started by Send works.
    fs::create_directories(root / "scratch");
    const auto socket = root / "session_bus";
    // Like a session bus, but it starts no services of its own on demand.
    std::ofstream(root / "session.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        << " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        << "<busconfig>\n  <type>session</type>\n"
        << "  <listen>unix:path=" << socket.string() << "</listen>\n"
        << "  <auth>EXTERNAL</auth>\n"
        << "  <policy context=\"default\">\n"
        << "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
        << "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
        << "  </policy>\n</busconfig>\n";
    // The address is set before the daemon starts, because the readiness check below sends through
    // it.
    m_address = "unix:path=" + socket.string();
    // --nofork keeps the daemon as the started process, so its pid, and therefore its process
    // group, is the one Stop ends.
    if (!m_bus.Start("/usr/bin/dbus-daemon",
                     {"--config-file=" + (root / "session.conf").string(), "--nofork"},
                     (root / "session-bus.log").string()))
        return fail("cannot start dbus-daemon");
    // The socket existing is not enough; a reply to GetId shows that the bus accepts calls.
    if (!WaitUntil([&] {
            return fs::exists(socket) &&
                   Send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.GetId"});
        }))
        return fail("the session bus did not answer");
    return true;
}

std::optional<std::string> PrivateSessionBus::Send(const std::vector<std::string>& args) const {
    // --print-reply makes the output carry the reply for callers to search, and each call waits at
    // most 5000 ms.
    std::vector<std::string> all = {"--bus=" + m_address, "--print-reply", "--reply-timeout=5000"};
    all.insert(all.end(), args.begin(), args.end());
    const auto result = RunProgram("/usr/bin/dbus-send", all,
                                   (std::filesystem::path(m_folder) / "scratch").string());
    // A non-zero exit, such as a timeout or an error reply, yields nullopt.
    if (result.status != 0)
        return std::nullopt;
    return result.out;
}

bool PrivateSessionBus::HasOwner(const std::string& name) const {
    const auto owned = Send({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", "string:" + name});
    // Also false when dbus-send itself failed.
    return owned && owned->find("boolean true") != std::string::npos;
}

void PrivateSessionBus::Stop() {
    const pid_t group = m_bus.Pid();
    // A pid of zero or less means the daemon never started; m_stopped makes later calls, such as
    // the destructor's, do nothing.
    if (m_stopped || group <= 0)
        return;
    m_stopped = true;
    if (m_bus.Running())
        m_bus.Stop();
    // Anything the bus started shares its process group.
    kill(-group, SIGTERM);
    // kill with signal 0 fails once no process in the group is left; this waits at most 5 seconds
    // before SIGKILL ends whatever remains.
    WaitUntil([&] { return kill(-group, 0) != 0; }, std::chrono::seconds(5));
    kill(-group, SIGKILL);
}

} // namespace horalis::test
