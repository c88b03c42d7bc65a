// How long the console's engine takes to start on a large site, and what an
// item costs in memory: a database with 10,000 computers and 10,000 users
// (built in one transaction), then TMPManager::Initialise, timed, with the
// heap in use before and after (what the lists hold) and the resident size.
//
//   console_start_bench [--computers N] [--users N] [--runs N]
#include "ConsoleSite.h"
#include "console/data/MPManager.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <malloc.h>
#include <string>

namespace {

using namespace horalis;

std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto [computers, users, runs] = bench::ParseSiteOptions(argc, argv);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("horalis-console-start-" + std::to_string(getpid()));
    if (!bench::CreateConsoleSite(folder, computers, users)) {
        std::filesystem::remove_all(folder);
        return 1;
    }
    const std::string settingsFile = (folder / "Settings.ini").string();
    int status = 0;
    std::cout << "computers " << computers << ", users " << users << "\n";
    for (int run = 0; run < runs; ++run) {
        const long before = ResidentKiB();
        const std::size_t heapBefore = HeapInUse();
        TMPManager manager({(folder / "data").string(), settingsFile, folder.string()});
        const auto start = std::chrono::steady_clock::now();
        const bool ok = manager.Initialise();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const long after = ResidentKiB();
        const std::size_t heapAfter = HeapInUse();
        if (!ok) {
            std::cerr << "Initialise failed: " << manager.LastError() << "\n";
            status = 1;
            break;
        }
        const double items = static_cast<double>(manager.Computers().Count() + manager.Users().Count());
        std::printf("run %d  Initialise %.3f s  heap +%zu KiB = %.0f bytes per item  resident +%ld "
                    "KiB  (%zu computers, %zu users)\n",
                    run + 1, seconds, (heapAfter - heapBefore) / 1024,
                    static_cast<double>(heapAfter - heapBefore) / items, after - before,
                    manager.Computers().Count(), manager.Users().Count());
    }
    std::filesystem::remove_all(folder);
    return status;
}
