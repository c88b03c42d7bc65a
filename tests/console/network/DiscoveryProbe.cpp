// Runs one discovery step and prints what it saw, one fact per line; the
// discovery tests start it inside a namespace of their own, so the probes
// never leave the test's network.
//   sweep FIRST LAST [STOP] progress/found lines of EnumIPRange, the socket kind,
//                           "refused" when it refused the range;
//                           STOP: an address whose progress answers false, or
//                           "found" to answer false to the first find
//   sequential FIRST LAST   PingHost and the reverse name, one address at a time
//   netbt NAME              TNetBT's addresses of the name ("ip ...", "mac ...")
//   pcinfo NAME             the remote PC information's address step with NetBIOS
//   neighbourhood           progress/found lines of EnumNetworkNeighbourhood
//   mdns-respond NAME ADDR  a multicast DNS responder on ADDR's interface that
//                           announces NAME as a workstation ("ready" once it listens)
#include "console/network/EchoSweep.h"
#include "console/network/IPRangeScan.h"
#include "console/network/NetBT.h"
#include "console/network/NetBTRemoteHost.h"
#include "console/network/NetworkNeighbourhood.h"
#include "console/network/RemotePCInfo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

using namespace horalis;

namespace {

int Sweep(const std::string& first, const std::string& last, const std::string& stop) {
    const TEchoSweep kind;
    std::printf("socket %s\n", !kind.Usable() ? "none" : kind.Raw() ? "raw" : "datagram");
    const auto start = std::chrono::steady_clock::now();
    const bool accepted = EnumIPRange(
        first, last,
        [&](const std::string& item) {
            std::printf("progress %s\n", item.c_str());
            return item != stop;
        },
        [&](const std::string& name, const std::string& address) {
            std::printf("found %s %s\n", name.c_str(), address.c_str());
            return stop != "found";
        });
    if (!accepted)
        std::printf("refused\n");
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("ms %lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    return 0;
}

int Sequential(const std::string& first, const std::string& last) {
    const auto start = ParseIPv4(first);
    const auto end = ParseIPv4(last);
    if (!start || !end)
        return 2;
    for (std::uint32_t address = *start; address <= *end; ++address) {
        const std::string text = FormatIPv4(address);
        if (PingHost(text)) {
            const std::string name = ReverseHostName(address);
            if (!name.empty())
                std::printf("found %s %s\n", name.c_str(), text.c_str());
        }
        if (address == 0xFFFFFFFFu)
            break;
    }
    return 0;
}

int NetBT(const std::string& name) {
    TNetBT netBT;
    netBT.SetRemoteName(name);
    std::printf("ip %s\n", netBT.GetIPAddress().c_str());
    std::printf("mac %s\n", netBT.GetMACAddress().c_str());
    return 0;
}

int PCInfo(const std::string& name) {
    TRemotePCInfo info(std::make_shared<TNetBTRemoteHost>(RemoteHostNotAvailable()));
    info.SetComputerName(name);
    info.DetermineIPAddress();
    std::printf("ip %s\n", info.IPAddress().c_str());
    std::printf("mac %s\n", info.MACAddress().c_str());
    return 0;
}

int Neighbourhood() {
    EnumNetworkNeighbourhood(
        [](const std::string& item) {
            std::printf("progress %s\n", item.c_str());
            return true;
        },
        [](const std::string& name, const std::string&) {
            std::printf("found %s\n", name.c_str());
            return true;
        });
    return 0;
}

// Answers every query that asks for workstations first, directly to the
// asker, with the question repeated and names compressed as responders do.
int MdnsRespond(const std::string& name, const std::string& localAddress) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(5353);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 1;
    ip_mreq membership{};
    inet_pton(AF_INET, "224.0.0.251", &membership.imr_multiaddr);
    inet_pton(AF_INET, localAddress.c_str(), &membership.imr_interface);
    if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    const std::string service = std::string("\x0c_workstation\x04_tcp\x05local", 24);
    for (;;) {
        char query[1500];
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const ssize_t got =
            recvfrom(fd, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &size);
        if (got < 12 + 25 + 4 || std::string(query + 12, 24) != service || query[36] != 0)
            continue;
        std::string reply(query, 2);
        reply += std::string("\x84\x00\x00\x01\x00\x01\x00\x00\x00\x00", 10);
        reply += std::string(query + 12, 29); // the question
        const std::string instance = name + " [02:00:00:00:00:0e]";
        std::string data(1, static_cast<char>(instance.size()));
        data += instance + "\xc0\x0c";
        reply += std::string("\xc0\x0c\x00\x0c\x00\x01\x00\x00\x00\x78", 10);
        reply.push_back(static_cast<char>(data.size() >> 8));
        reply.push_back(static_cast<char>(data.size() & 0xFF));
        reply += data;
        sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "sweep" && (argc == 4 || argc == 5))
        return Sweep(argv[2], argv[3], argc == 5 ? argv[4] : "");
    if (command == "sequential" && argc == 4)
        return Sequential(argv[2], argv[3]);
    if (command == "netbt" && argc == 3)
        return NetBT(argv[2]);
    if (command == "pcinfo" && argc == 3)
        return PCInfo(argv[2]);
    if (command == "mdns-respond" && argc == 4)
        return MdnsRespond(argv[2], argv[3]);
    if (command == "neighbourhood" && argc == 2)
        return Neighbourhood();
    std::fprintf(stderr,
                 "usage: %s sweep|sequential FIRST LAST | netbt|pcinfo NAME | neighbourhood\n",
                 argv[0]);
    return 2;
}
