#pragma once

#include "platform/DesktopWindows.h"

#include <X11/Xlib.h>

#include <memory>

namespace horalis::platform {

// Xlib: the EWMH client list when a window manager keeps one, else a walk of
// the root's mapped children (looking under frames for the client window);
// closing by WM_DELETE_WINDOW, or _NET_CLOSE_WINDOW through a window manager.
class X11DesktopWindows final : public IDesktopWindows {
public:
    // Takes ownership of `display`.
    explicit X11DesktopWindows(Display* display);
    ~X11DesktopWindows() override;
    X11DesktopWindows(const X11DesktopWindows&) = delete;
    X11DesktopWindows& operator=(const X11DesktopWindows&) = delete;

    bool ListWindows(std::vector<DesktopWindow>& windows, std::string* error) override;
    bool CloseWindow(std::uint64_t id, std::string* error) override;
    // With the XTEST extension: focus, then a key press and release of Return.
    bool ConfirmWindow(std::uint64_t id, std::string* error) override;
    bool Connected() const override;

    // Connects to `display` ("": the one in the environment); null (with
    // the reason) when that fails.
    static std::unique_ptr<IDesktopWindows> Open(const std::string& display, std::string* error);

    // Installs the process-wide handlers that keep an X error or a lost
    // connection from ending the process; idempotent.
    static void InstallErrorHandlers();
    // Marks `display` so that losing its connection is reported through
    // `lost` instead of ending the process.
    static void WatchConnection(Display* display, bool* lost);

private:
    Atom Intern(const char* name);
    bool ClientList(std::vector<Window>& clients);
    void WalkTree(std::vector<Window>& clients);
    Window FindClient(Window frame, int depth);
    bool Describe(Window window, DesktopWindow& described);
    std::string Title(Window window);
    std::string TextProperty(Window window, Atom property, Atom type);

    Display* m_display;
    Window m_root;
    bool m_lost = false;
};

} // namespace horalis::platform
