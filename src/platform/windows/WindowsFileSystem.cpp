#include "platform/windows/WindowsFileSystem.h"

#include "platform/windows/FileAccess.h"
#include "platform/windows/WideText.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace horalis::platform {

std::string WindowsFileSystem::CommonAppDataFolder() const {
    // Tests and private installations move the whole data tree with one variable.
    if (const wchar_t* root = _wgetenv(L"HORALIS_DATA_ROOT"); root != nullptr && *root != L'\0') {
        std::string folder = Narrow(root);
        while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
            folder.pop_back();
        return folder;
    }
    wchar_t* path = nullptr;
    std::string folder;
    if (SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path) == S_OK)
        folder = Narrow(path);
    CoTaskMemFree(path);
    return folder;
}

std::string WindowsFileSystem::FileVersionText(const std::string& fileName) const {
    const std::wstring file = Widen(fileName);
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (size == 0)
        return "";
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data()))
        return "";
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        fixed == nullptr || fixedSize < sizeof(VS_FIXEDFILEINFO))
        return "";
    char text[64];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", HIWORD(fixed->dwFileVersionMS),
                  LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                  LOWORD(fixed->dwFileVersionLS));
    return text;
}

std::string WindowsFileSystem::ExecutablePath() const {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return "";
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        if (path.size() >= 32768)
            return "";
        path.resize(path.size() * 2);
    }
}

bool WindowsFileSystem::IsReadableByOthers(const std::string& path) const {
    return AclLetsOthersRead(path);
}

bool WindowsFileSystem::TakeOwnership(const std::string& path) const {
    return MakeOwnedByProcessAccount(path);
}

bool WindowsFileSystem::MakePrivate(const std::string& path) const {
    return SetPrivateAccess(path);
}

std::string WindowsFileSystem::SystemSettingsFolder() const {
    // Windows programs keep their settings beside themselves.
    const std::string program = ExecutablePath();
    const std::size_t end = program.find_last_of("\\/");
    return end == std::string::npos ? std::string() : program.substr(0, end + 1);
}

std::FILE* WindowsFileSystem::OpenForAppending(const std::string& path) const {
    // A handle that may only append: Windows then puts every write at the end
    // in one step. The C runtime's own append mode seeks first and writes
    // after, which lets two processes overwrite each other's lines.
    const HANDLE handle =
        CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(descriptor, "wb");
    if (file == nullptr)
        _close(descriptor);
    return file;
}

} // namespace horalis::platform
