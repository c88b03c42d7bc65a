#pragma once

#include "platform/Platform.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace horalis::platform {

// One top-level application window of the desktop session.
struct DesktopWindow {
    std::uint64_t id = 0;
    std::string instanceName; // the first part of the window's class hint
    std::string className;    // the second part, e.g. "Chromium", "firefox-esr"
    std::string title;        // UTF-8
    std::string role;         // e.g. "browser" for browsers' main windows
    int pid = -1;             // of the owning process when the window says; -1 otherwise
    // The window's area in screen coordinates, without decorations.
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The desktop's top-level windows: listing them and asking one to close the
// way its close button would, so an application closes just that window.
// One connection per object; an object is used by one thread at a time.
class IDesktopWindows {
public:
    virtual ~IDesktopWindows() = default;

    // The windows that the user sees as application windows (minimised
    // ones included where a window manager keeps them). false (with the
    // reason) when the desktop could not be asked, e.g. its connection is gone.
    virtual bool ListWindows(std::vector<DesktopWindow>& windows, std::string* error) = 0;

    // Asks the window to close. false (with the reason) when the window is
    // gone or offers no polite way to close it; it is then left alone, never
    // forced, since forcing would end every window of the application.
    virtual bool CloseWindow(std::uint64_t id, std::string* error) = 0;

    // Answers the question a window asks before it closes (a page that does
    // not want to be left, several tabs open) with its default button: the
    // window gets the keyboard focus and Enter is pressed. Only for a window
    // that was asked to close and stayed open. false (with the reason) when
    // the desktop cannot do it.
    virtual bool ConfirmWindow(std::uint64_t id, std::string* error) = 0;

    // false once the connection to the desktop is lost.
    virtual bool Connected() const = 0;
};

// Connects to the desktop `display` (empty: the session's own, from the
// environment). Null (with the reason) when that fails.
inline std::unique_ptr<IDesktopWindows> OpenDesktopWindows(const std::string& display,
                                                           std::string* error) {
    return Platform().OpenDesktopWindows(display, error);
}

} // namespace horalis::platform
