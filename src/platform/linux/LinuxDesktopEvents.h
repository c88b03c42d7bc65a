#pragma once

#include "platform/DesktopEvents.h"

#include <X11/Xlib.h>

#include <memory>

namespace horalis::platform {

// One poll over: a signalfd for SIGTERM and SIGINT (close requests) and
// SIGHUP (the session hangs up); a timerfd on CLOCK_REALTIME with
// TFD_TIMER_CANCEL_ON_SET, which fires whenever the clock is set; an eventfd
// for Wake; and our own connection to the display, whose loss ends the
// session; and, where logind runs, its session monitor, so that a session
// going to "closing" ends ours too. On the display it watches the root
// (new top-level windows, the window manager's client list) and every
// top-level window and the client windows under frames (their titles), so
// that the browsers' windows are checked as soon as they change. Folders
// handed to WatchFolders are watched with inotify: a file written (also one
// a browser keeps open and appends to) or renamed into them is a change.
class LinuxDesktopEvents final : public IDesktopEvents {
public:
    // logind's view of our own session, through libsystemd when present.
    class LogindSession;

    LinuxDesktopEvents(int signalFd, int timerFd, int wakeFd, Display* display);
    ~LinuxDesktopEvents() override;
    LinuxDesktopEvents(const LinuxDesktopEvents&) = delete;
    LinuxDesktopEvents& operator=(const LinuxDesktopEvents&) = delete;

    std::vector<DesktopEvent> Wait(std::chrono::milliseconds timeout) override;
    void Wake() override;
    std::size_t WatchFolders(const std::vector<std::string>& folders) override;

    // See OpenDesktopEvents.
    static std::unique_ptr<IDesktopEvents> Open(const std::string& display, std::string* error);

    // Arms `timerFd` to be cancelled by the next setting of the clock.
    static bool ArmTimeChangeTimer(int timerFd);

private:
    // Asks for the structure and property events of the root and of the
    // windows already there.
    void WatchWindows();
    // Asks for `window`'s property events, and those of the windows under
    // it down to `depth` levels (frames hold the client a level or two down).
    void WatchWindow(Window window, int depth);
    // Takes the queued X events; true when one of them is a window change.
    bool TakeXEvents();
    // Empties the folder watch's queue; true when it held a change.
    bool TakeFileEvents(int watchFd);

    int m_signalFd;
    int m_timerFd;
    int m_wakeFd;
    Display* m_display;
    Window m_root = 0;
    Atom m_netWmName = 0;
    Atom m_clientList = 0;
    bool m_displayLost = false;
    bool m_lostReported = false;
    std::unique_ptr<LogindSession> m_logind;
    bool m_closingReported = false;
    // The inotify instance of the watched folders (-1: none), and a change
    // its predecessor still held when it was replaced.
    int m_watchFd = -1;
    std::vector<std::string> m_watched;
    bool m_filesPending = false;
};

} // namespace horalis::platform
