#pragma once

#include "platform/Platform.h"

#include <string>
#include <vector>

namespace horalis::platform {

// The process that stands for a logged-on desktop user: the leader of the
// active graphical session.
struct ShellProcess {
    long pid = 0;
    std::string imagePath; // "" when it cannot be read
};

// The active graphical session and what a program started in it needs.
struct DesktopSession {
    std::string source; // where it was found: "logind", "utmp" or (Windows) "wts"
    std::string userName;
    long uid = -1;
    long gid = -1;
    // Windows only (Linux leaves them so): the terminal services session and
    // its user's SID as text ("S-1-5-21-...").
    long sessionId = -1;
    std::string sid;
    std::string home;
    std::string shell;
    long leaderPid = 0;
    std::string display; // X display, e.g. ":0"; "" on a Wayland-only session
    // "NAME=value" entries for a program started in the session: DISPLAY,
    // XAUTHORITY, XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS, HOME, USER, ...
    std::vector<std::string> environment;
};

// Who is logged on at the PC's screen. The active graphical session comes
// from logind (seat0, type x11 or wayland) where it runs, otherwise from the
// login records (utmp): the first live user entry on an X display. The
// environment variable HORALIS_UTMP_FILE names another login record file and
// makes the records the only source (tests use a file of their own).
class ISessions {
public:
    virtual ~ISessions() = default;

    // False when no graphical session is active; `why` (when given) says why.
    virtual bool ActiveDesktopSession(DesktopSession& session, std::string* why) const = 0;

    // The session leader of the active graphical session.
    virtual bool FindShellProcess(ShellProcess& shell) const = 0;
    // The user of that session as a "SID": the uid as decimal text (on
    // Windows the real SID as text); "" when there is none.
    virtual std::string GetShellUserSID() const = 0;
    // The account name of a uid given as text (of a SID on Windows, without
    // the domain); "" when unknown.
    virtual std::string SIDToAccountName(const std::string& sid) const = 0;
};

inline const ISessions& Sessions() {
    return Platform().Sessions();
}

} // namespace horalis::platform

namespace horalis {

inline bool FindShellProcess(platform::ShellProcess& shell) {
    return platform::Sessions().FindShellProcess(shell);
}
inline std::string GetShellUserSID() {
    return platform::Sessions().GetShellUserSID();
}
inline std::string SIDToAccountName(const std::string& sid) {
    return platform::Sessions().SIDToAccountName(sid);
}

} // namespace horalis
