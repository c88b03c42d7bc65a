/*
 * Supplies an IRemoteHost whose every remote question fails in a way callers can still work with,
 * handed out as one shared instance. It also turns a server information record into a Windows
 * version class by checking the type flags first and then the major and minor version.
 */
#include "console/network/RemoteHost.h"

#include "console/network/RemotePCInfo.h"

namespace horalis {
namespace {

class UnavailableRemoteHost final : public IRemoteHost {
public:
    bool GetRemoteServerInfo(const std::string& name, TServerInfo& info,
                             const TAbortQuery&) const override {
        info = TServerInfo{};
        info.serverName = name;
        // Counts the PC as reachable, so Interrogate keeps it as responding and still asks its
        // agent over UDP.
        info.reachable = 1;
        return false;
    }

    void QueryNetBIOS(const std::string&, std::string& ipAddress,
                      std::string& macAddress) const override {
        // DetermineIPAddress takes "Error" as unknown and falls back to DNS resolution.
        ipAddress = "Error";
        macAddress = "Error";
    }

    std::vector<TShareInfo> EnumShares(const std::string&, int, std::string& error) const override {
        error = "Share listing is not available yet";
        return {};
    }

    int GetServiceStatus(const std::string&, const std::string&, const TAbortQuery&) const override {
        return 0;
    }

    bool InstallAgentService(TRemotePCInfo& info) const override {
        info.SetLastError("Remote installation is not available yet");
        return false;
    }

    bool UninstallAgentService(TRemotePCInfo& info) const override {
        info.SetLastError("Remote removal is not available yet");
        return false;
    }
};

} // namespace

int WindowsVersionClassOf(const TServerInfo& info) {
    // Server type flags: a Windows 95 family PC, an NT family one, and the
    // server editions of the latter.
    constexpr std::uint32_t TypeWindows9x = 0x00400000;
    constexpr std::uint32_t TypeNT = 0x00001000;
    constexpr std::uint32_t TypeServerNT = 0x00008000;
    constexpr std::uint32_t TypeDomainController = 0x00000008 | 0x00000010;
    const auto major = info.majorVersion;
    const auto minor = info.minorVersion;
    // A record with both the 9x and the NT bit set goes the NT way. Example: the 9x bit with major
    // 4 and minor 10 gives 3.
    if ((info.typeFlags & TypeWindows9x) != 0 && (info.typeFlags & TypeNT) == 0) {
        if (major != 4)
            return 0;
        return minor < 10 ? 2 : minor < 90 ? 3 : 4;
    }
    if (major == 0)
        return 0;
    const bool server = (info.typeFlags & (TypeServerNT | TypeDomainController)) != 0;
    if (major <= 4)
        return 5;
    // Example: major 5 with minor 2 gives 9. The server flags decide only the 6.0 case.
    if (major == 5)
        return minor == 0 ? 6 : minor == 1 ? 7 : 9;
    if (major == 6 && minor == 0)
        return server ? 11 : 10;
    return 12;
}

std::shared_ptr<const IRemoteHost> RemoteHostNotAvailable() {
    // A function-local static is built once, even when the first calls come at the same time, and
    // every PC shares this one object.
    static const auto host = std::make_shared<const UnavailableRemoteHost>();
    return host;
}

} // namespace horalis
