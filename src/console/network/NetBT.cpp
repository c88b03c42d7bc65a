/*
 * Looks up a PC's IPv4 address and adapter address by NetBIOS name and keeps each result as text,
 * failures included. GetMACAddress first calls GetIPAddress, so one call may cause both queries. A
 * fresh TNetBIOSClient is opened for each query. When the node-status answer gives no adapter
 * address, the neighbour table file named in the options is read instead.
 */
#include "console/network/NetBT.h"

#include "console/network/IPRangeScan.h"
#include "console/network/NetBIOSClient.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace horalis {
namespace {

constexpr std::size_t MaxTableLine = 512;

std::string FormatMAC(const std::array<std::uint8_t, 6>& bytes) {
    char text[18] = {};
    // Lower-case hex pairs are joined by dashes: {0x00,0x1a,...} gives "00-1a-...". The 17
    // characters and the terminator fill the buffer.
    std::snprintf(text, sizeof text, "%2.2x-%2.2x-%2.2x-%2.2x-%2.2x-%2.2x", bytes[0], bytes[1],
                  bytes[2], bytes[3], bytes[4], bytes[5]);
    return text;
}

bool Zero(const std::array<std::uint8_t, 6>& bytes) {
    for (const std::uint8_t byte : bytes)
        if (byte != 0)
            return false;
    return true;
}

} // namespace

TNetBT::TNetBT(TNetBTOptions options) : m_options(std::move(options)) {}

void TNetBT::SetRemoteName(const std::string& name) {
    // rfind at position 0 is a starts-with test, so "\\PC1" and "PC1" are the same name and the
    // kept answers stay.
    std::string bare = name.rfind("\\\\", 0) == 0 ? name.substr(2) : name;
    if (bare == m_name)
        return;
    m_name = std::move(bare);
    m_ipAddress.clear();
    m_macAddress.clear();
}

std::string TNetBT::GetIPAddress() {
    if (!m_ipAddress.empty())
        return m_ipAddress;
    // "Error" is stored first, so every early return and every failed query leave a kept failure;
    // only a new name asks again.
    m_ipAddress = "Error";
    // Names over 15 characters cannot be encoded whole, so nothing is sent and the query count
    // stays the same.
    if (m_name.empty() || m_name.size() > 15)
        return m_ipAddress;
    ++m_queries;
    TNetBIOSClient client(m_options.port, m_options.wait);
    std::vector<std::uint32_t> addresses;
    if (!m_options.targets.empty()) {
        addresses = client.QueryName(m_name, m_options.targets, m_options.broadcast);
    } else {
        // Without configured targets, the broadcast addresses are asked first. Only when no query
        // could be sent at all is each /24 address asked by unicast.
        bool sent = false;
        addresses = client.QueryName(m_name, TNetBIOSClient::BroadcastAddresses(), true, &sent);
        if (!sent)
            addresses = client.QueryName(m_name, TNetBIOSClient::LocalNetworkAddresses(), false);
    }
    if (!addresses.empty())
        m_ipAddress = FormatIPv4(addresses.front());
    return m_ipAddress;
}

std::string TNetBT::GetMACAddress() {
    if (!m_macAddress.empty())
        return m_macAddress;
    const std::string ip = GetIPAddress();
    m_macAddress = "Error";
    // Without an address there is no node-status query and no extra count.
    if (ip == "Error")
        return m_macAddress;
    ++m_queries;
    const std::optional<std::uint32_t> parsed = ParseIPv4(ip);
    if (!parsed)
        return m_macAddress;
    const std::uint32_t address = *parsed;
    TNetBIOSClient client(m_options.port, m_options.wait);
    const auto answers = client.NodeStatus({address});
    const auto it = answers.find(address);
    if (it != answers.end() && !Zero(it->second.unitId)) {
        m_macAddress = FormatMAC(it->second.unitId);
        return m_macAddress;
    }
    // Some nodes leave the adapter address zero; the exchange has just put
    // the PC into the neighbour table.
    if (const std::string known = NeighbourMAC(m_options.neighbourTable, address); !known.empty())
        m_macAddress = known;
    return m_macAddress;
}

std::string TNetBT::NeighbourMAC(const std::string& table, std::uint32_t address) {
    std::ifstream in(table);
    std::string line;
    const std::string wanted = FormatIPv4(address);
    // The first line holds the column titles and is skipped; an unreadable file gives no lines and
    // an empty result.
    std::getline(in, line); // column titles
    while (std::getline(in, line)) {
        if (line.size() > MaxTableLine)
            continue;
        std::istringstream fields(line);
        std::string ip, type, flags, mac;
        // The fields are address, hardware type, flags and adapter address; entries whose flags
        // are 0x0 are passed over.
        if (!(fields >> ip >> type >> flags >> mac) || ip != wanted || flags == "0x0")
            continue;
        std::array<std::uint8_t, 6> bytes{};
        unsigned values[6] = {};
        char end = 0;
        // 17 characters is the length of "aa:bb:cc:dd:ee:ff". The trailing %c makes sscanf return
        // 7 when anything follows, so only exactly six values count.
        if (mac.size() != 17 ||
            std::sscanf(mac.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &values[0], &values[1],
                        &values[2], &values[3], &values[4], &values[5], &end) != 6)
            continue;
        for (std::size_t i = 0; i < 6; ++i)
            bytes[i] = static_cast<std::uint8_t>(values[i]);
        // An all-zero address is not taken, and the search goes on with later lines.
        if (!Zero(bytes))
            return FormatMAC(bytes);
    }
    return {};
}

} // namespace horalis
