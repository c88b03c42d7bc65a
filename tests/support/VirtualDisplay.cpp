/*
 * Starts Xvfb as a BackgroundProcess and learns the display it took from its log, storing it as
 * ":N". The wait ends when a digits-only line shows up or the server exits, and failure stops the
 * server and hands back its log as the error.
 */
#include "support/VirtualDisplay.h"

#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <filesystem>
#include <fstream>

namespace horalis::test {

bool VirtualDisplay::Start(const std::string& folder, std::string* error) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    // The log takes both stdout and stderr, so with -displayfd 1 the display number lands in it.
    const auto log = (fs::path(folder) / "xvfb.log").string();
    // -displayfd: Xvfb takes the first free display and writes its number.
    if (!m_process.Start("/usr/bin/Xvfb",
                         {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                         log)) {
        if (error)
            *error = "cannot start Xvfb";
        return false;
    }
    // The check re-reads the log every 10 ms. It ends early when Xvfb exits, but only a
    // digits-only line sets m_name, so an early exit leads to the failure branch.
    const bool ready = WaitUntil(
        [&] {
            if (!m_process.Running())
                return true;
            std::ifstream in(log);
            std::string line;
            while (std::getline(in, line)) {
                // Only the number line consists of digits alone: "99", for example, gives ":99".
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                    m_name = ":" + line;
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(30));
    if (!ready || m_name.empty()) {
        if (error)
            *error = "Xvfb did not start: " + ReadTextFile(log);
        // Stopped here so a server that is half started does not outlive a failed Start.
        m_process.Stop();
        return false;
    }
    return true;
}

} // namespace horalis::test
