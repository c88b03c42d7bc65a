#include "platform/linux/LinuxNetworkIdentity.h"

#include "platform/linux/DirectoryRealm.h"
#include "platform/linux/ServiceRecords.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>

namespace horalis::platform {
namespace {

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return "";
    return name;
}

std::string ReverseLookup(const std::string& address) {
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    if (inet_pton(AF_INET, address.c_str(), &socketAddress.sin_addr) != 1)
        return "";
    char name[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress, name,
                    sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
        return "";
    return name;
}

} // namespace

std::string LinuxNetworkIdentity::GetComputerFQDN() const {
    const std::string host = HostName();
    if (host.empty())
        return "";
    if (host.find('.') != std::string::npos)
        return host;
    // The resolver's canonical name is the fully qualified one.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* result = nullptr;
    std::string canonical;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) == 0 && result != nullptr) {
        if (result->ai_canonname != nullptr)
            canonical = result->ai_canonname;
        freeaddrinfo(result);
    }
    if (canonical.find('.') != std::string::npos)
        return canonical;
    // Else the name the address resolves back to, as the resolver knows it.
    if (auto reverse = ReverseLookup(ResolveHostToIP(host)); reverse.find('.') != std::string::npos)
        return reverse;
    return canonical.empty() ? host : canonical;
}

std::string LinuxNetworkIdentity::ResolveHostToIP(const std::string& hostName) const {
    if (hostName.empty())
        return "";
    std::string lower = hostName;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(lower.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return "";
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(result);
    return ok ? text : "";
}

std::string LinuxNetworkIdentity::LocalIPv4Address() const {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return "";
    std::string result;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
            result = text;
            break;
        }
    }
    freeifaddrs(interfaces);
    return result;
}

std::vector<std::string> LinuxNetworkIdentity::DomainTimeServers() const {
    const std::string domain = DirectoryDomain();
    if (domain.empty())
        return {};
    std::vector<std::string> servers;
    for (const auto& record : LookUpServiceRecords("_ntp._udp." + domain)) {
        auto entry = record.target + ":" + std::to_string(record.port);
        if (std::find(servers.begin(), servers.end(), entry) == servers.end())
            servers.push_back(std::move(entry));
    }
    return servers;
}

} // namespace horalis::platform
