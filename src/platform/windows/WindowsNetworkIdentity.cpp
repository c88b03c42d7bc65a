#include "platform/windows/WindowsNetworkIdentity.h"

#include "platform/windows/WideText.h"

// Winsock's headers before windows.h.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <windows.h>

#include <dsgetdc.h>
#include <lm.h>

#include <algorithm>
#include <cctype>
#include <vector>

namespace horalis::platform {
namespace {

// Winsock must be started once per process before the resolver answers.
void StartWinsock() {
    static const bool started = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
}

std::string ComputerName(COMPUTER_NAME_FORMAT format) {
    DWORD size = 0;
    GetComputerNameExW(format, nullptr, &size);
    if (size == 0)
        return "";
    std::wstring name(size, L'\0');
    if (!GetComputerNameExW(format, name.data(), &size))
        return "";
    name.resize(size);
    return Narrow(name);
}

} // namespace

std::string WindowsNetworkIdentity::GetComputerFQDN() const {
    const std::string full = ComputerName(ComputerNameDnsFullyQualified);
    return full.empty() ? ComputerName(ComputerNameDnsHostname) : full;
}

std::string WindowsNetworkIdentity::ResolveHostToIP(const std::string& hostName) const {
    StartWinsock();
    std::string name = hostName;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (name.empty() || getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        return "";
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return text;
}

std::string WindowsNetworkIdentity::LocalIPv4Address() const {
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(
            AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
            nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR)
        return "";
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(unicast->Address.lpSockaddr);
            if (address->sin_family != AF_INET)
                continue;
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
            return text;
        }
    }
    return "";
}

std::vector<std::string> WindowsNetworkIdentity::DomainTimeServers() const {
    // A PC in a workgroup has no domain controller; asking for one would
    // only cost the locator's time.
    LPWSTR joinedTo = nullptr;
    NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
    if (NetGetJoinInformation(nullptr, &joinedTo, &status) != NERR_Success)
        return {};
    NetApiBufferFree(joinedTo);
    if (status != NetSetupDomainName)
        return {};
    DOMAIN_CONTROLLER_INFOW* controller = nullptr;
    if (DsGetDcNameW(nullptr, nullptr, nullptr, nullptr, DS_TIMESERV_REQUIRED | DS_RETURN_DNS_NAME,
                     &controller) != ERROR_SUCCESS ||
        controller == nullptr)
        return {};
    std::wstring name =
        controller->DomainControllerName != nullptr ? controller->DomainControllerName : L"";
    NetApiBufferFree(controller);
    // The locator writes the name as "\\dc1.example.test".
    name.erase(0, name.find_first_not_of(L'\\'));
    if (name.empty())
        return {};
    return {Narrow(name) + ":123"};
}

} // namespace horalis::platform
