#pragma once

#include "platform/DesktopEvents.h"

#include <cstdint>
#include <memory>

namespace horalis::platform {

// System events of the session, taken by a hidden top-level window (the
// clock's change is broadcast to top-level windows only; WM_CLOSE is how the
// agent asks the Protector to end). The window belongs to the thread that
// opens this object, which must be the one that waits: Windows hands a
// window's messages to its own thread only. The same thread hooks the
// session's window events (a top-level window made or shown, its name
// changed), which the system delivers while this thread takes its messages.
// Watched folders are change notifications (one handle each) that the same
// wait takes besides the wake-up.
class WindowsDesktopEvents final : public IDesktopEvents {
public:
    static std::unique_ptr<IDesktopEvents> Open(std::string* error);
    ~WindowsDesktopEvents() override;
    WindowsDesktopEvents(const WindowsDesktopEvents&) = delete;
    WindowsDesktopEvents& operator=(const WindowsDesktopEvents&) = delete;

    std::vector<DesktopEvent> Wait(std::chrono::milliseconds timeout) override;
    void Wake() override;
    std::size_t WatchFolders(const std::vector<std::string>& folders) override;

    // The window's class: the agent's tests and tools find the window by it.
    static const wchar_t* const WindowClass;

private:
    WindowsDesktopEvents() = default;
    static std::intptr_t __stdcall WindowProcedure(void* window, unsigned message,
                                                   std::uintptr_t wParam, std::intptr_t lParam);
    static void __stdcall WindowEventProcedure(void* hook, unsigned long event, void* window,
                                               long object, long child, unsigned long thread,
                                               unsigned long time);
    void Take(DesktopEvent event);
    void CloseFolderWatches();
    // Takes the change signalled on the watch at `index`, and re-arms it.
    void TakeFolderChange(std::size_t index);

    void* m_window = nullptr;
    void* m_hooks[2] = {nullptr, nullptr};
    void* m_wake = nullptr;             // an event object: Wake needs no window of any thread
    std::vector<void*> m_folderWatches; // change notification handles
    std::vector<std::string> m_watchedFolders; // the folder of each
    std::vector<DesktopEvent> m_events;        // only the waiting thread (messages go to it)
};

} // namespace horalis::platform
