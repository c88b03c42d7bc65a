/*
 * Tests how a browser engine is told from the files a process maps. EngineOfMappedFiles is checked
 * on given file lists. BrowserEngines caches one answer per process id until Keep drops the ids no
 * longer wanted. platform::Processes is checked by reading the map of the running test process.
 * The engine cases include copies under other names, paths with backslashes and versioned library
 * names.
 */
#include "protector/BrowserEngine.h"

#include "platform/Processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace horalis {
namespace {

TEST(BrowserEngineTest, EngineFromTheFilesAProgramMaps) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        BrowserEngine engine;
    };
    // The data files icudtl.dat and resources.pak beside a program mark the Chromium engine
    // whatever the program's name, but icudtl.dat alone does not. Library names with version
    // suffixes still match. A library name must be a file, not a folder in the path, and an empty
    // list gives None.
    const Case cases[] = {
        // As Debian's Chromium and Firefox ESR map them (a renamed copy of
        // Chromium keeps its data files beside it).
        {"chromium",
         {"/usr/lib/chromium/chromium", "/usr/lib/chromium/icudtl.dat",
          "/usr/lib/chromium/resources.pak", "/usr/lib/chromium/chrome_100_percent.pak",
          "/usr/lib/x86_64-linux-gnu/libc.so.6"},
         BrowserEngine::Chromium},
        {"renamed copy",
         {"/tmp/x/notes", "/tmp/x/icudtl.dat", "/tmp/x/resources.pak"},
         BrowserEngine::Chromium},
        {"firefox",
         {"/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox-esr/libxul.so",
          "/usr/lib/firefox-esr/omni.ja"},
         BrowserEngine::Gecko},
        {"tor browser", {"/home/u/tor-browser/Browser/libxul.so"}, BrowserEngine::Gecko},
        {"chrome on windows",
         {"C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe",
          "C:\\Program Files\\Google\\Chrome\\Application\\120.0\\CHROME.DLL"},
         BrowserEngine::Chromium},
        {"edge on windows", {"C:\\x\\msedge.exe", "C:\\x\\msedge.dll"}, BrowserEngine::Chromium},
        {"firefox on windows", {"C:\\x\\firefox.exe", "C:\\x\\xul.dll"}, BrowserEngine::Gecko},
        {"epiphany",
         {"/usr/bin/epiphany", "/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0.12.5"},
         BrowserEngine::WebKit},
        {"gtk4 webkit", {"/usr/lib/libwebkitgtk-6.0.so.4"}, BrowserEngine::WebKit},
        {"falkon",
         {"/usr/bin/falkon", "/usr/lib/libQt5WebEngineCore.so.5.15.13"},
         BrowserEngine::QtWebEngine},
        {"qt6 on windows", {"C:\\x\\Qt6WebEngineCore.dll"}, BrowserEngine::QtWebEngine},
        // ICU's data alone is used by many programs.
        {"icu data only", {"/opt/app/app", "/opt/app/icudtl.dat"}, BrowserEngine::None},
        {"terminal",
         {"/usr/bin/xterm", "/usr/lib/x86_64-linux-gnu/libX11.so.6.4.0"},
         BrowserEngine::None},
        {"nothing", {}, BrowserEngine::None},
        {"a folder named like a library", {"/home/u/libxul.so/notes.txt"}, BrowserEngine::None},
    };
    // The row's name is printed with any failure.
    for (const auto& c : cases)
        EXPECT_EQ(EngineOfMappedFiles(c.files), c.engine) << c.what;
}

TEST(BrowserEngineTest, EachProcessIsLookedAtOnceWhileItShowsWindows) {
    std::vector<long> asked;
    // Records each id the callback is asked about.
    BrowserEngines engines([&](long pid) {
        asked.push_back(pid);
        if (pid == 7)
            return std::vector<std::string>{}; // hidden from us: asked again
        return pid == 5 ? std::vector<std::string>{"/a/libxul.so"}
                        : std::vector<std::string>{"/usr/bin/xterm"};
    });
    // Found engines are cached, so the repeats of 5 and 6 are not asked again. The empty list for
    // 7 is not kept, so 7 is asked twice. A negative id is never asked.
    EXPECT_EQ(engines.EngineOf(5), BrowserEngine::Gecko);
    EXPECT_EQ(engines.EngineOf(6), BrowserEngine::None);
    EXPECT_EQ(engines.EngineOf(7), BrowserEngine::None);
    EXPECT_EQ(engines.EngineOf(5), BrowserEngine::Gecko);
    EXPECT_EQ(engines.EngineOf(6), BrowserEngine::None);
    EXPECT_EQ(engines.EngineOf(7), BrowserEngine::None);
    EXPECT_EQ(engines.EngineOf(-1), BrowserEngine::None);
    EXPECT_EQ(asked, (std::vector<long>{5, 6, 7, 7}));
    // Process 5 ended: its id may come back for another program.
    engines.Keep({6});
    // Keep dropped every id but 6, so 5 is asked again while 6 is answered from the cache.
    engines.EngineOf(5);
    engines.EngineOf(6);
    EXPECT_EQ(asked, (std::vector<long>{5, 6, 7, 7, 5}));
}

TEST(BrowserEngineTest, TheSystemListsWhatAProcessMaps) {
    // The running test process maps at least one file, including its own program image.
    const auto files = platform::Processes().MappedFiles(static_cast<long>(::getpid()));
    ASSERT_FALSE(files.empty());
    const auto self = platform::Processes().ProcessImagePath(static_cast<long>(::getpid()));
    EXPECT_NE(std::find(files.begin(), files.end(), self), files.end()) << self;
    // Every path is absolute.
    for (const auto& file : files)
        EXPECT_EQ(file.front(), '/') << file;
    auto sorted = files;
    std::sort(sorted.begin(), sorted.end());
    // No path is listed twice: after sorting, no two neighbours are equal.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    // Process id 0 yields an empty list.
    EXPECT_TRUE(platform::Processes().MappedFiles(0).empty());
}

} // namespace
} // namespace horalis
