// Runs one discovery step and prints what it saw, one fact per line; the
// discovery tests start it inside a namespace of their own, so the probes
// never leave the test's network.
//   sweep FIRST LAST [STOP] progress/found lines of EnumIPRange, the socket kind;
//                           STOP: an address whose progress answers false, or
//                           "found" to answer false to the first find
//   sequential FIRST LAST   PingHost and the reverse name, one address at a time
//   netbt NAME              TNetBT's addresses of the name ("ip ...", "mac ...")
//   pcinfo NAME             the remote PC information's address step with NetBIOS
//   neighbourhood           progress/found lines of EnumNetworkNeighbourhood
#include "console/network/EchoSweep.h"
#include "console/network/IPRangeScan.h"
#include "console/network/NetBT.h"
#include "console/network/NetBTRemoteHost.h"
#include "console/network/NetworkNeighbourhood.h"
#include "console/network/RemotePCInfo.h"

#include <chrono>
#include <cstdio>
#include <string>

using namespace horalis;

namespace {

int Sweep(const std::string& first, const std::string& last, const std::string& stop) {
    const TEchoSweep kind;
    std::printf("socket %s\n", !kind.Usable() ? "none" : kind.Raw() ? "raw" : "datagram");
    const auto start = std::chrono::steady_clock::now();
    EnumIPRange(
        first, last,
        [&](const std::string& item) {
            std::printf("progress %s\n", item.c_str());
            return item != stop;
        },
        [&](const std::string& name, const std::string& address) {
            std::printf("found %s %s\n", name.c_str(), address.c_str());
            return stop != "found";
        });
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("ms %lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    return 0;
}

int Sequential(const std::string& first, const std::string& last) {
    for (std::uint32_t address = ParseIPv4(first); address <= ParseIPv4(last); ++address) {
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
    if (command == "neighbourhood" && argc == 2)
        return Neighbourhood();
    std::fprintf(stderr,
                 "usage: %s sweep|sequential FIRST LAST | netbt|pcinfo NAME | neighbourhood\n",
                 argv[0]);
    return 2;
}
