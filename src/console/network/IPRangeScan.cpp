/*
 * Converts between dotted IPv4 text and host-order numbers, looks up reverse names, and runs the
 * range scan and the single ping on one TEchoSweep each. EnumIPRange sends every request first,
 * waits once, and only then resolves names for the addresses that answered.
 */
#include "console/network/IPRangeScan.h"

#include "console/network/EchoSweep.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>

namespace horalis {
namespace {

// Replies are awaited this long after the last request, for a range and for a single ping alike.
constexpr std::chrono::milliseconds ReplyWait{1000};

} // namespace

std::optional<std::uint32_t> ParseIPv4(const std::string& text) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return std::nullopt;
    return ntohl(parsed.s_addr);
}

std::string FormatIPv4(std::uint32_t address) {
    // Host order, highest byte first: 0xC0A80001 gives 192.168.0.1.
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string ReverseHostName(std::uint32_t address) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(address);
    char host[NI_MAXHOST] = {};
    // NI_NAMEREQD makes the lookup fail instead of returning the numeric address, so an empty
    // result means there is no reverse name.
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&where), sizeof where, host, sizeof host,
                    nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return host;
}

bool EnumIPRange(const std::string& first, const std::string& last, const EnumProgress& progress,
                 const EnumFound& found) {
    const std::optional<std::uint32_t> start = ParseIPv4(first);
    const std::optional<std::uint32_t> end = ParseIPv4(last);
    if (!start || !end)
        return false;
    // Unsigned, so a range may cross 128.0.0.0 and reach 255.255.255.255.
    if (*end < *start)
        return true;
    TEchoSweep sweep;
    for (std::uint64_t value = *start; value <= *end; ++value) {
        const auto address = static_cast<std::uint32_t>(value);
        // When progress returns false, the scan stops before that address is sent, takes no
        // replies and still returns true.
        if (progress && !progress(FormatIPv4(address)))
            return true;
        // A failed send is not checked; that address simply never shows as answered.
        sweep.Send(address);
    }
    sweep.WaitForReplies(ReplyWait);
    // The set gives ascending order. Names are looked up one at a time, only after all replies are
    // in.
    for (const std::uint32_t address : sweep.Answered()) {
        const std::string name = ReverseHostName(address);
        if (name.empty())
            continue;
        if (found && !found(name, FormatIPv4(address)))
            return true;
    }
    return true;
}

bool PingHost(const std::string& address) {
    const std::optional<std::uint32_t> target = ParseIPv4(address);
    if (!target)
        return false;
    TEchoSweep sweep;
    if (!sweep.Send(*target))
        return false;
    sweep.WaitForReplies(ReplyWait);
    return sweep.Answered().count(*target) != 0;
}

} // namespace horalis
