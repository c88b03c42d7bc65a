#include "platform/windows/WindowsDesktopEvents.h"

#include "platform/windows/WideText.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace horalis::platform {
namespace {

// The events object of this thread: window events come to the thread that
// hooked them, with no pointer of ours.
thread_local WindowsDesktopEvents* t_hooked = nullptr;

// Browsers write their session files whole and rename them into place, or
// keep them open and append: a new name, a new size or a new write time.
constexpr DWORD FolderChanges =
    FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;

} // namespace

const wchar_t* const WindowsDesktopEvents::WindowClass = L"HoralisProtectorEvents";

std::unique_ptr<IDesktopEvents> WindowsDesktopEvents::Open(std::string* error) {
    auto fail = [error](const std::string& what) -> std::unique_ptr<IDesktopEvents> {
        if (error != nullptr)
            *error = what + ": " + Win32ErrorMessage(GetLastError());
        return nullptr;
    };
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = reinterpret_cast<WNDPROC>(&WindowProcedure);
    windowClass.hInstance = instance;
    windowClass.lpszClassName = WindowClass;
    // Registered once per process; a second object reuses it.
    if (!RegisterClassExW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return fail("cannot register the event window's class");
    std::unique_ptr<WindowsDesktopEvents> events(new WindowsDesktopEvents());
    events->m_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (events->m_wake == nullptr)
        return fail("cannot make the wake-up event");
    // Top-level but never shown: broadcasts reach it, the user never sees it.
    events->m_window = CreateWindowExW(0, WindowClass, L"Horalis Protector", WS_OVERLAPPED, 0, 0, 0,
                                       0, nullptr, nullptr, instance, events.get());
    if (events->m_window == nullptr)
        return fail("cannot make the event window");
    // Two ranges, not one from creation to name change: the location changes
    // in between come with every move of the mouse. Without the hooks the
    // timed passes still do the work.
    t_hooked = events.get();
    const auto procedure = reinterpret_cast<WINEVENTPROC>(&WindowEventProcedure);
    const DWORD flags = WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS;
    events->m_hooks[0] =
        SetWinEventHook(EVENT_OBJECT_CREATE, EVENT_OBJECT_SHOW, nullptr, procedure, 0, 0, flags);
    events->m_hooks[1] = SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, nullptr,
                                         procedure, 0, 0, flags);
    return events;
}

WindowsDesktopEvents::~WindowsDesktopEvents() {
    CloseFolderWatches();
    for (void* hook : m_hooks)
        if (hook != nullptr)
            UnhookWinEvent(static_cast<HWINEVENTHOOK>(hook));
    if (t_hooked == this)
        t_hooked = nullptr;
    if (m_window != nullptr) {
        SetWindowLongPtrW(static_cast<HWND>(m_window), GWLP_USERDATA, 0);
        DestroyWindow(static_cast<HWND>(m_window));
    }
    if (m_wake != nullptr)
        CloseHandle(m_wake);
}

std::intptr_t __stdcall WindowsDesktopEvents::WindowProcedure(void* handle, unsigned message,
                                                              std::uintptr_t wParam,
                                                              std::intptr_t lParam) {
    const HWND window = static_cast<HWND>(handle);
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowsDesktopEvents*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr) {
        switch (message) {
        case WM_TIMECHANGE:
            self->Take(DesktopEvent::TimeChanged);
            return 0;
        case WM_CLOSE:
            // Never the default (which destroys the window): the Protector decides.
            self->Take(DesktopEvent::CloseRequested);
            return 0;
        case WM_QUERYENDSESSION:
            self->Take(DesktopEvent::SessionEnding);
            return TRUE; // the session may end
        case WM_ENDSESSION:
            if (wParam != 0)
                self->Take(DesktopEvent::SessionEnding);
            return 0;
        default:
            break;
        }
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void __stdcall WindowsDesktopEvents::WindowEventProcedure(void*, unsigned long event, void* handle,
                                                          long object, long child, unsigned long,
                                                          unsigned long) {
    // Only the windows themselves (not their parts or the caret), and only
    // top-level ones: browsers' tabs and controls change all the time.
    if (t_hooked == nullptr || object != OBJID_WINDOW || child != CHILDID_SELF || handle == nullptr)
        return;
    const HWND window = static_cast<HWND>(handle);
    if (GetAncestor(window, GA_ROOT) != window)
        return;
    // A window going is no reason to look. One made hidden is taken too: a
    // browser makes its window hidden and shows it a moment later, and
    // where the show is not reported (Wine) the passes after the change
    // still see it.
    if (event == EVENT_OBJECT_DESTROY)
        return;
    t_hooked->Take(DesktopEvent::WindowsChanged);
}

void WindowsDesktopEvents::Take(DesktopEvent event) {
    if (std::find(m_events.begin(), m_events.end(), event) == m_events.end())
        m_events.push_back(event);
}

void WindowsDesktopEvents::CloseFolderWatches() {
    for (void* watch : m_folderWatches)
        if (watch != nullptr)
            FindCloseChangeNotification(watch);
    m_folderWatches.clear();
    m_watchedFolders.clear();
}

std::size_t WindowsDesktopEvents::WatchFolders(const std::vector<std::string>& folders) {
    // The wait takes the wake-up besides these.
    static_assert(MaxWatchedFolders < MAXIMUM_WAIT_OBJECTS - 1);
    std::vector<std::string> names;
    std::vector<void*> watches;
    for (const auto& folder : folders) {
        if (names.size() == MaxWatchedFolders)
            break;
        if (folder.empty() || std::find(names.begin(), names.end(), folder) != names.end())
            continue;
        // A folder watched before keeps its watch, and with it a change the
        // system has signalled there or is about to.
        const auto kept = std::find(m_watchedFolders.begin(), m_watchedFolders.end(), folder);
        if (kept != m_watchedFolders.end()) {
            const auto index = static_cast<std::size_t>(kept - m_watchedFolders.begin());
            names.push_back(folder);
            watches.push_back(std::exchange(m_folderWatches[index], nullptr));
            continue;
        }
        const HANDLE watch =
            FindFirstChangeNotificationW(Widen(folder).c_str(), FALSE, FolderChanges);
        if (watch == INVALID_HANDLE_VALUE)
            continue;
        names.push_back(folder);
        watches.push_back(watch);
    }
    CloseFolderWatches();
    m_folderWatches = std::move(watches);
    m_watchedFolders = std::move(names);
    return m_folderWatches.size();
}

void WindowsDesktopEvents::TakeFolderChange(std::size_t index) {
    FindNextChangeNotification(m_folderWatches[index]);
    Take(DesktopEvent::FilesChanged);
}

std::vector<DesktopEvent> WindowsDesktopEvents::Wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Sent messages (broadcasts) are delivered inside PeekMessage too.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (WaitForSingleObject(m_wake, 0) == WAIT_OBJECT_0)
            Take(DesktopEvent::Woken);
        // Many writes make one change: the pass that follows reads them all.
        for (std::size_t i = 0; i < m_folderWatches.size(); ++i)
            if (WaitForSingleObject(m_folderWatches[i], 0) == WAIT_OBJECT_0)
                TakeFolderChange(i);
        if (!m_events.empty())
            return std::exchange(m_events, {});
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        HANDLE handles[MAXIMUM_WAIT_OBJECTS];
        handles[0] = m_wake;
        std::copy(m_folderWatches.begin(), m_folderWatches.end(), handles + 1);
        const DWORD count = static_cast<DWORD>(1 + m_folderWatches.size());
        // The wait takes the (auto-reset) event when it ends for it; a folder
        // watch stays signalled until it is re-armed above.
        if (MsgWaitForMultipleObjectsEx(count, handles, static_cast<DWORD>(left.count()),
                                        QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0)
            Take(DesktopEvent::Woken);
    }
}

void WindowsDesktopEvents::Wake() {
    SetEvent(m_wake);
}

} // namespace horalis::platform
