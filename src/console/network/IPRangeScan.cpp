#include "console/network/IPRangeScan.h"

#include "console/network/EchoSweep.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace horalis {
namespace {

constexpr std::chrono::milliseconds ReplyWait{1000};

} // namespace

std::uint32_t ParseIPv4(const std::string& text) {
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return 0xFFFFFFFFu;
    return ntohl(parsed.s_addr);
}

std::string FormatIPv4(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xFF) + "." +
           std::to_string(address >> 8 & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::string ReverseHostName(std::uint32_t address) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(address);
    char host[NI_MAXHOST] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&where), sizeof where, host, sizeof host,
                    nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return host;
}

void EnumIPRange(const std::string& first, const std::string& last, const EnumProgress& progress,
                 const EnumFound& found) {
    // Signed, as the range was always compared: a range that crosses from
    // 127.255.255.255 to 128.0.0.0 upwards counts as reversed.
    const auto start = static_cast<std::int32_t>(ParseIPv4(first));
    const auto end = static_cast<std::int32_t>(ParseIPv4(last));
    if (end < start)
        return;
    TEchoSweep sweep;
    for (std::int64_t value = start; value <= end; ++value) {
        const auto address = static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
        if (progress && !progress(FormatIPv4(address)))
            return;
        sweep.Send(address);
    }
    sweep.WaitForReplies(ReplyWait);
    // Answered is ordered by unsigned value; the range is walked in the
    // same order unless it crosses 255.255.255.255, which only a signed
    // range from above 128.0.0.0 to below it does.
    std::vector<std::uint32_t> order(sweep.Answered().begin(), sweep.Answered().end());
    if (start < 0 && end >= 0)
        std::stable_partition(order.begin(), order.end(),
                              [](std::uint32_t a) { return static_cast<std::int32_t>(a) < 0; });
    for (const std::uint32_t address : order) {
        const std::string name = ReverseHostName(address);
        if (name.empty())
            continue;
        if (found && !found(name, FormatIPv4(address)))
            return;
    }
}

bool PingHost(const std::string& address) {
    TEchoSweep sweep;
    const std::uint32_t target = ParseIPv4(address);
    if (!sweep.Send(target))
        return false;
    sweep.WaitForReplies(ReplyWait);
    return sweep.Answered().count(target) != 0;
}

} // namespace horalis
