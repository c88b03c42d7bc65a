#pragma once

#include "platform/Platform.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace horalis::platform {

// What the system tells a program that lives in a desktop session.
enum class DesktopEvent {
    TimeChanged,    // the wall clock was set (by anyone)
    CloseRequested, // someone asks the program to end (it may refuse)
    SessionEnding,  // the session is ending or gone: logoff, lost display, hang-up
    Woken,          // Wake() was called
    WindowsChanged, // a window appeared or one's title changed
    FilesChanged,   // a file in a watched folder was written or moved in
};

// The Protector's view of its session's system events, with a wake-up that
// other threads use to hand work to the thread that waits here.
class IDesktopEvents {
public:
    virtual ~IDesktopEvents() = default;

    // Waits at most `timeout` and returns what happened meanwhile (nothing
    // when the time ran out). Only one thread waits.
    virtual std::vector<DesktopEvent> Wait(std::chrono::milliseconds timeout) = 0;
    // Makes a Wait return with Woken; from any thread.
    virtual void Wake() = 0;

    // Replaces the folders whose files are watched: from now on a file
    // written in one of them, or moved into it, makes a Wait return with
    // FilesChanged (many such changes make one event). Folders that are not
    // there are left out, and so are those past MaxWatchedFolders. Returns
    // how many are watched; 0 where the system cannot watch. Only from the
    // thread that waits.
    virtual std::size_t WatchFolders(const std::vector<std::string>& folders) {
        (void)folders;
        return 0;
    }
    // One browser profile brings one folder; the waits of some systems take
    // a few dozen objects at most.
    static constexpr std::size_t MaxWatchedFolders = 48;
};

// Must be called before the process starts other threads: it takes the
// termination and hang-up signals for itself. `display` "" watches the
// session's own display (from the environment), if any.
inline std::unique_ptr<IDesktopEvents> OpenDesktopEvents(const std::string& display,
                                                         std::string* error) {
    return Platform().OpenDesktopEvents(display, error);
}

} // namespace horalis::platform
