#include "platform/windows/WindowsDesktopWindows.h"

#include "platform/Processes.h"

#include "platform/windows/WideText.h"

#include <windows.h>

#include <map>

namespace horalis::platform {
namespace {

HWND ToWindow(std::uint64_t id) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id));
}

std::string ImageBaseName(DWORD pid) {
    const std::string path = Processes().ProcessImagePath(static_cast<long>(pid));
    const auto slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Listing {
    std::vector<DesktopWindow>* windows;
    std::map<DWORD, std::string> images; // one look per process
};

// What the task bar would show: visible, titled, not owned by another window
// (dialogs are) and not a tool window.
BOOL CALLBACK AddWindow(HWND window, LPARAM parameter) {
    auto* listing = reinterpret_cast<Listing*>(parameter);
    if (!IsWindowVisible(window) || GetWindow(window, GW_OWNER) != nullptr ||
        (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW) != 0)
        return TRUE;
    const int length = GetWindowTextLengthW(window);
    if (length <= 0)
        return TRUE;
    std::wstring title(static_cast<std::size_t>(length) + 1, L'\0');
    title.resize(static_cast<std::size_t>(GetWindowTextW(window, title.data(), length + 1)));
    if (title.empty())
        return TRUE;
    wchar_t className[256] = {};
    GetClassNameW(window, className, 256);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);

    DesktopWindow found;
    found.id = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(window));
    found.title = Narrow(title);
    found.className = Narrow(className);
    if (pid != 0) {
        found.pid = static_cast<int>(pid);
        auto image = listing->images.find(pid);
        if (image == listing->images.end())
            image = listing->images.emplace(pid, ImageBaseName(pid)).first;
        found.instanceName = image->second;
    }
    // A minimised window keeps its place for when it comes back.
    RECT area{};
    if (IsIconic(window)) {
        WINDOWPLACEMENT placement{};
        placement.length = sizeof placement;
        if (GetWindowPlacement(window, &placement))
            area = placement.rcNormalPosition;
    } else if (GetClientRect(window, &area)) {
        POINT corner{0, 0};
        ClientToScreen(window, &corner);
        OffsetRect(&area, corner.x, corner.y);
    }
    found.x = area.left;
    found.y = area.top;
    found.width = area.right - area.left;
    found.height = area.bottom - area.top;
    listing->windows->push_back(std::move(found));
    return TRUE;
}

} // namespace

std::unique_ptr<IDesktopWindows> WindowsDesktopWindows::Open(std::string* error) {
    // A service's own (non-interactive) window station has no one's windows.
    if (GetDesktopWindow() == nullptr) {
        if (error != nullptr)
            *error = "this process has no desktop";
        return nullptr;
    }
    return std::make_unique<WindowsDesktopWindows>();
}

bool WindowsDesktopWindows::ListWindows(std::vector<DesktopWindow>& windows, std::string* error) {
    windows.clear();
    Listing listing{&windows, {}};
    if (!EnumWindows(AddWindow, reinterpret_cast<LPARAM>(&listing))) {
        if (error != nullptr)
            *error = "cannot list the windows: " + Win32ErrorMessage(GetLastError());
        return false;
    }
    return true;
}

bool WindowsDesktopWindows::CloseWindow(std::uint64_t id, std::string* error) {
    const HWND window = ToWindow(id);
    if (!IsWindow(window)) {
        if (error != nullptr)
            *error = "the window is gone";
        return false;
    }
    // Its close button's message: the application closes this window only.
    if (!PostMessageW(window, WM_CLOSE, 0, 0)) {
        if (error != nullptr)
            *error = Win32ErrorMessage(GetLastError());
        return false;
    }
    return true;
}

bool WindowsDesktopWindows::ConfirmWindow(std::uint64_t id, std::string* error) {
    const HWND window = ToWindow(id);
    if (!IsWindow(window)) {
        if (error != nullptr)
            *error = "the window is gone";
        return false;
    }
    // The question is the window's own, or a dialog it owns.
    const HWND question = GetLastActivePopup(window);
    const HWND target = question != nullptr ? question : window;
    SetForegroundWindow(target);
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_RETURN;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    if (GetForegroundWindow() != target) {
        if (error != nullptr)
            *error = "the window cannot be brought to the front";
        return false;
    }
    if (SendInput(2, keys, sizeof(INPUT)) != 2) {
        if (error != nullptr)
            *error = "cannot press Enter: " + Win32ErrorMessage(GetLastError());
        return false;
    }
    return true;
}

} // namespace horalis::platform
