// How long the console takes from nothing to an interactive main window on a
// large site: a database with 10,000 computers and 10,000 users, then the
// main window built, its manager started, the grids filled and the window
// shown and painted, timed per step (offscreen unless a display is given).
//
//   console_window_bench [--computers N] [--users N] [--runs N]
#include "ConsoleSite.h"
#include "console/data/MPManager.h"
#include "console/ui/MainForm.h"

#include <QApplication>
#include <QTreeView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace horalis;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const auto [computers, users, runs] = bench::ParseSiteOptions(argc, argv);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("horalis-window-start-" + std::to_string(getpid()));
    if (!bench::CreateConsoleSite(folder, computers, users)) {
        std::filesystem::remove_all(folder);
        return 1;
    }
    // A configured site, so no wizard comes up.
    std::FILE* config = std::fopen((folder / "data" / "Config.ini").c_str(), "w");
    std::fputs("[Settings]\nNetworked=1\n[Remote Access]\nNetBIOS=0\n", config);
    std::fclose(config);
    std::printf("computers %d, users %d, platform %s\n", computers, users,
                qPrintable(QApplication::platformName()));
    int status = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        TMainForm window(std::make_unique<TMPManager>(TMPManager::Places{
            (folder / "data").string(), (folder / "Settings.ini").string(), folder.string()}));
        const double built = Since(start);
        if (!window.Initialise()) {
            status = 1;
            break;
        }
        const double initialised = Since(start);
        window.show();
        // Interactive: shown, laid out and painted, with nothing left queued.
        window.ComputersGrid()->viewport()->repaint();
        QApplication::processEvents();
        const double shown = Since(start);
        std::printf("run %d  window built %.3f s  manager started and grids filled %.3f s  "
                    "shown and painted %.3f s  (%d + %d rows)\n",
                    run + 1, built, initialised, shown, window.ComputersGrid()->model()->rowCount(),
                    window.UsersGrid()->model()->rowCount());
    }
    std::filesystem::remove_all(folder);
    return status;
}
