#pragma once

// The one factory of the platform layer: callers see only the interfaces.
#include "platform/FileSystem.h"
#include "platform/NetworkIdentity.h"
#include "platform/SystemInfo.h"

#include <string>

namespace horalis::platform {

const IFileSystem& FileSystem();
const INetworkIdentity& NetworkIdentity();
const ISystemInfo& SystemInfo();

} // namespace horalis::platform

namespace horalis {

// The helpers under the names every program uses.
inline std::string CommonAppDataFolder() { return platform::FileSystem().CommonAppDataFolder(); }
inline std::string FileVersionText(const std::string& fileName) {
    return platform::FileSystem().FileVersionText(fileName);
}
inline std::string GetComputerFQDN() { return platform::NetworkIdentity().GetComputerFQDN(); }
inline std::string ResolveHostToIP(const std::string& hostName) {
    return platform::NetworkIdentity().ResolveHostToIP(hostName);
}
inline int GetWindowsVersionClass() { return platform::SystemInfo().GetWindowsVersionClass(); }
inline std::string LastErrorText() {
    const auto& info = platform::SystemInfo();
    return info.LastErrorText(info.LastErrorCode());
}
inline std::string LastErrorText(int code) { return platform::SystemInfo().LastErrorText(code); }

// The product data folder under CommonAppDataFolder (with a trailing separator).
std::string ProductDataFolder();

// A settings file of ours by its name: beside the running program when it is
// there, else in the system settings folder.
std::string DefaultSettingsFile(const std::string& fileName);

} // namespace horalis
