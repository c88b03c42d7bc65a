// The IP range sweep as the console runs it: wall time and what it found.
// Meant to run inside a namespace of the bench script (ip_sweep_vs_nmap.sh),
// never in the root namespace.
//   ip_sweep_bench FIRST LAST
// prints "found NAME ADDRESS" lines, then "ms N" and "socket KIND".
#include "console/network/EchoSweep.h"
#include "console/network/IPRangeScan.h"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FIRST LAST\n", argv[0]);
        return 2;
    }
    const horalis::TEchoSweep kind;
    const auto start = std::chrono::steady_clock::now();
    horalis::EnumIPRange(
        argv[1], argv[2], [](const std::string&) { return true; },
        [](const std::string& name, const std::string& address) {
            std::printf("found %s %s\n", name.c_str(), address.c_str());
            return true;
        });
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("ms %lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    std::printf("socket %s\n", !kind.Usable() ? "none" : kind.Raw() ? "raw" : "datagram");
    return 0;
}
