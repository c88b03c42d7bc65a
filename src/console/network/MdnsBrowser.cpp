/*
 * Browses DNS-SD services over multicast DNS. Query builds one datagram with a PTR question per
 * service. Browse sends it on every up IPv4 multicast interface and gathers answers until the wait
 * runs out. InstanceHosts parses each answer with ReadName, keeping host names from PTR records
 * whose owner is an asked service. A StreamReadError from ByteReader or ReadName makes
 * InstanceHosts return an empty result.
 */
#include "console/network/MdnsBrowser.h"

#include "core/ByteStream.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cctype>

namespace horalis {
namespace {

constexpr std::uint16_t TypePTR = 12;
constexpr std::size_t MaxNameLength = 255;
constexpr std::size_t MaxJumps = 16;
constexpr std::size_t MaxRecords = 256;

void Put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Reads a (possibly compressed) name at the reader's position, leaving the
// reader after it. Labels joined with '.', bounded in length and jumps.
std::string ReadName(std::string_view datagram, ByteReader& in) {
    std::string name;
    std::size_t jumps = 0;
    ByteReader* cursor = &in;
    ByteReader jumped(datagram);
    for (;;) {
        const std::uint8_t length = cursor->ReadByte();
        if (length == 0)
            return name;
        // Top two bits set mark a compression pointer with a 14-bit offset from the datagram
        // start; e.g. bytes C0 0C point to offset 12, just after the header.
        if ((length & 0xC0) == 0xC0) {
            const std::size_t offset =
                static_cast<std::size_t>(length & 0x3F) << 8 | cursor->ReadByte();
            // Counting jumps stops pointer loops. The caller's reader stays just after the first
            // pointer, which is where the name ends in the record.
            if (++jumps > MaxJumps || offset >= datagram.size())
                throw StreamReadError("bad name pointer");
            jumped = ByteReader(datagram);
            jumped.ReadBytes(offset);
            cursor = &jumped;
            continue;
        }
        // The 01 and 10 prefixes are neither labels nor pointers and are refused.
        if ((length & 0xC0) != 0)
            throw StreamReadError("bad label");
        if (!name.empty())
            name += '.';
        name += cursor->ReadBytes(length);
        if (name.size() > MaxNameLength)
            throw StreamReadError("name too long");
    }
}

} // namespace

TMdnsBrowser::TMdnsBrowser(std::chrono::milliseconds wait, std::uint16_t port)
    : m_wait(wait), m_port(port) {}

std::string TMdnsBrowser::Query(const std::vector<std::string>& services) {
    std::string out;
    Put16(out, 0); // id
    Put16(out, 0); // a standard query
    // One question per service, the count cut to 16 bits; the answer, authority and additional
    // counts that follow are zero.
    Put16(out, static_cast<std::uint16_t>(services.size()));
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    for (const std::string& service : services) {
        std::size_t start = 0;
        // Each dot-separated part becomes a length byte and its text, e.g. "_tcp.local" gives 4
        // "_tcp" 5 "local" then 0; a trailing dot adds no empty label because the loop stops at
        // the end.
        while (start < service.size()) {
            std::size_t end = service.find('.', start);
            if (end == std::string::npos)
                end = service.size();
            out.push_back(static_cast<char>(end - start));
            out.append(service, start, end - start);
            start = end + 1;
        }
        out.push_back('\0');
        Put16(out, TypePTR);
        Put16(out, 1); // class IN
    }
    return out;
}

std::vector<std::string> TMdnsBrowser::InstanceHosts(std::string_view datagram,
                                                     const std::vector<std::string>& services) {
    std::vector<std::string> hosts;
    try {
        ByteReader in(datagram);
        in.ReadUInt16BigEndian(); // id
        const std::uint16_t flags = in.ReadUInt16BigEndian();
        // Only responses (top bit set) with response code 0 are read.
        if ((flags & 0x8000) == 0 || (flags & 0x000F) != 0)
            return {};
        const std::size_t questions = in.ReadUInt16BigEndian();
        // Answer, authority and additional records are read alike, so a PTR in any section counts.
        const std::size_t records = static_cast<std::size_t>(in.ReadUInt16BigEndian()) + in.ReadUInt16BigEndian() + in.ReadUInt16BigEndian();
        if (questions > MaxRecords || records > MaxRecords)
            return {};
        for (std::size_t i = 0; i < questions; ++i) {
            ReadName(datagram, in);
            in.ReadUInt16BigEndian();
            in.ReadUInt16BigEndian();
        }
        for (std::size_t i = 0; i < records; ++i) {
            const std::string owner = Lower(ReadName(datagram, in));
            const std::uint16_t type = in.ReadUInt16BigEndian();
            in.ReadUInt16BigEndian(); // class
            in.ReadUInt16BigEndian(); // time to live
            // Together with the read before it, skips the 32-bit time to live.
            in.ReadUInt16BigEndian();
            const std::uint16_t length = in.ReadUInt16BigEndian();
            const std::size_t dataStart = in.Position();
            // Reading the data up front moves the reader past the record whatever its type, so
            // records that are skipped leave the next one aligned.
            const std::string_view data = in.ReadBytes(length);
            if (type != TypePTR)
                continue;
            bool asked = false;
            for (const std::string& service : services)
                asked = asked || owner == Lower(service);
            if (!asked)
                continue;
            // The PTR target is read by a fresh reader at the record data, since its pointers may
            // lead anywhere in the datagram; a name running past its record's length voids the
            // whole answer.
            ByteReader pointer(datagram);
            pointer.ReadBytes(dataStart);
            const std::string instance = ReadName(datagram, pointer);
            if (pointer.Position() > dataStart + data.size())
                return {};
            // "host [00:11:22:33:44:55]._workstation._tcp.local" → "host"
            std::string host = instance.substr(0, instance.find('.'));
            // Cut at the first dot, then at " ["; an instance whose first label is empty is
            // dropped.
            host = host.substr(0, host.find(" ["));
            if (!host.empty())
                hosts.push_back(host);
        }
    } catch (const StreamReadError&) {
        return {};
    }
    return hosts;
}

std::map<std::uint32_t, std::string>
TMdnsBrowser::Browse(const std::vector<std::string>& services) {
    std::map<std::uint32_t, std::string> found;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return found;
    const unsigned char ttl = 255;
    setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    const std::string query = Query(services);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(m_port);
    inet_pton(AF_INET, "224.0.0.251", &group.sin_addr);
    bool sent = false;
    // Once on every multicast-capable interface: there may be no route for
    // the group otherwise.
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET ||
                (entry->ifa_flags & IFF_LOOPBACK) != 0 || (entry->ifa_flags & IFF_UP) == 0 ||
                (entry->ifa_flags & IFF_MULTICAST) == 0)
                continue;
            const in_addr local = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
            // Each send leaves through the interface chosen here. sent is true if any interface
            // took the whole datagram; if none did, Browse returns an empty map without waiting.
            setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
            sent =
                sendto(fd, query.data(), query.size(), 0, reinterpret_cast<const sockaddr*>(&group),
                       sizeof group) == static_cast<ssize_t>(query.size()) ||
                sent;
        }
        freeifaddrs(list);
    }
    const auto until = std::chrono::steady_clock::now() + m_wait;
    std::array<char, 9000> buffer{};
    // Drains the datagrams already queued, then waits in poll for the rest of m_wait; the extra
    // millisecond lets the deadline pass rather than waking just short of it.
    while (sent) {
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t got = recvfrom(fd, buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (got >= 0) {
            const auto hosts = InstanceHosts(
                std::string_view(buffer.data(), static_cast<std::size_t>(got)), services);
            // Only the first host of an answer is kept, and an address already in the map keeps
            // its first name because emplace does not overwrite.
            if (!hosts.empty())
                found.emplace(ntohl(from.sin_addr.s_addr), hosts.front());
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd readable{fd, POLLIN, 0};
        poll(&readable, 1, static_cast<int>(left.count()) + 1);
    }
    close(fd);
    return found;
}

} // namespace horalis
