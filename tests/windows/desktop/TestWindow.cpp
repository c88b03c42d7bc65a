// The Windows tests' helper program.
//
//   horalis_test_window --window --class CLASS --title TITLE --out FILE
//       [--on-close close|refuse|ask]
//     opens one visible top-level window and writes "READY <window> <pid>"
//     to FILE; on WM_CLOSE it writes "CLOSE", then closes, refuses
//     ("REFUSED") or asks a question first ("ASKED OK" / "ASKED CANCEL");
//     "END" when it exits.
//   horalis_test_window --record FILE ARGUMENTS...
//     writes "ARG <argument>" per argument, "ENV <%HORALIS_TEST_VALUE%>" and
//     "SESSION <id>" to FILE, then waits while --stay is among the arguments.
//   horalis_test_window --sleep
//     waits, with no window, until it is ended.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size,
                        nullptr, nullptr);
    return narrow;
}

std::wstring g_out;
std::wstring g_onClose = L"close";

// Each line appended and flushed at once: the test reads the file meanwhile.
void Say(const std::string& line) {
    FILE* file = _wfopen(g_out.c_str(), L"ab");
    if (file == nullptr)
        return;
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
}

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        Say("CLOSE");
        if (g_onClose == L"refuse") {
            Say("REFUSED");
            return 0;
        }
        if (g_onClose == L"ask") {
            const int answer =
                MessageBoxW(window, L"Leave this page?", L"Question", MB_OKCANCEL | MB_DEFBUTTON1);
            Say(answer == IDOK ? "ASKED OK" : "ASKED CANCEL");
            if (answer != IDOK)
                return 0;
        }
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

int RunWindow(const std::wstring& className, const std::wstring& title) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = className.c_str();
    if (!RegisterClassExW(&windowClass))
        return 3;
    HWND window = CreateWindowExW(0, className.c_str(), title.c_str(), WS_OVERLAPPEDWINDOW, 50, 50,
                                  400, 300, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (window == nullptr)
        return 3;
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
    Say("READY " + std::to_string(reinterpret_cast<std::uintptr_t>(window)) + " " +
        std::to_string(GetCurrentProcessId()));
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    Say("END");
    return 0;
}

} // namespace

int main() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(list + 1, list + count);
    LocalFree(list);
    if (args.size() >= 2 && args[0] == L"--record") {
        g_out = args[1];
        bool stay = false;
        for (std::size_t i = 2; i < args.size(); ++i) {
            Say("ARG " + Utf8(args[i]));
            stay = stay || args[i] == L"--stay";
        }
        wchar_t value[1024] = {};
        GetEnvironmentVariableW(L"HORALIS_TEST_VALUE", value, 1024);
        Say("ENV " + Utf8(value));
        DWORD session = 0;
        ProcessIdToSessionId(GetCurrentProcessId(), &session);
        Say("SESSION " + std::to_string(session));
        if (stay)
            Sleep(INFINITE);
        return 0;
    }
    if (!args.empty() && args[0] == L"--sleep") {
        Sleep(INFINITE);
        return 0;
    }
    std::wstring className = L"HoralisTestWindow";
    std::wstring title = L"Horalis test window";
    for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == L"--class")
            className = args[i + 1];
        else if (args[i] == L"--title")
            title = args[i + 1];
        else if (args[i] == L"--out")
            g_out = args[i + 1];
        else if (args[i] == L"--on-close")
            g_onClose = args[i + 1];
    }
    if (args.empty() || args[0] != L"--window" || g_out.empty())
        return 2;
    return RunWindow(className, title);
}
