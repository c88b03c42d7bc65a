#include "platform/DesktopEvents.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

namespace horalis {
namespace {

using namespace std::chrono;
using platform::DesktopEvent;

// The folder watch of the Protector's events: the system's change
// notifications, taken by the same wait as the window messages.
class FolderWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_events = platform::OpenDesktopEvents("", &error);
        ASSERT_TRUE(m_events) << error;
    }

    // The file-change events of the first Wait that has any; 0 when none
    // came within `limit`.
    long WaitForFiles(milliseconds limit = seconds(20)) {
        const auto deadline = steady_clock::now() + limit;
        while (steady_clock::now() < deadline) {
            const auto events = m_events->Wait(milliseconds(100));
            const auto changes =
                std::count(events.begin(), events.end(), DesktopEvent::FilesChanged);
            if (changes > 0)
                return changes;
        }
        return 0;
    }

    // A folder of the test's (made when missing).
    std::string Folder(const std::string& name) {
        std::filesystem::create_directories(m_folder.File(name));
        return m_folder.File(name);
    }

    test::TempFolder m_folder{"horalis-folder-watch"};
    std::unique_ptr<platform::IDesktopEvents> m_events;
};

TEST_F(FolderWatchTest, FilesWrittenInWatchedFoldersAreAChange) {
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> write;
    };
    // Kept open across the cases, as Chromium keeps its session file.
    std::ofstream appended;
    const Case cases[] = {
        {"a file written whole",
         [](const std::string& folder) { std::ofstream(folder + "\\recovery.jsonlz4") << "a"; }},
        {"a file made elsewhere and renamed into the folder",
         [this](const std::string& folder) {
             std::ofstream(m_folder.File("outside.tmp")) << "bb";
             std::filesystem::rename(m_folder.File("outside.tmp"), folder + "\\recovery.jsonlz4");
         }},
        {"a file kept open and appended to",
         [&](const std::string& folder) {
             if (!appended.is_open())
                 appended.open(folder + "\\Session_1");
             appended << "record" << std::flush;
         }},
    };
    const std::string profile = Folder("profile\\Sessions");
    EXPECT_EQ(m_events->WatchFolders({Folder("other"), profile}), 2u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(WaitForFiles(milliseconds(300)), 0); // nothing left over
        ASSERT_NO_FATAL_FAILURE(c.write(profile));
        EXPECT_EQ(WaitForFiles(), 1);
    }
}

TEST_F(FolderWatchTest, OnlyTheFoldersWatchedNowCount) {
    const std::string first = Folder("first");
    const std::string second = Folder("second");
    std::ofstream(first + "\\a") << "a";
    EXPECT_EQ(WaitForFiles(milliseconds(500)), 0);

    EXPECT_EQ(m_events->WatchFolders({first}), 1u);
    std::ofstream(second + "\\b") << "b";
    EXPECT_EQ(WaitForFiles(milliseconds(500)), 0);

    // Replaced: the old folder is no longer watched.
    EXPECT_EQ(m_events->WatchFolders({second}), 1u);
    std::ofstream(first + "\\a") << "again";
    EXPECT_EQ(WaitForFiles(milliseconds(500)), 0);
    std::ofstream(second + "\\b") << "again";
    EXPECT_EQ(WaitForFiles(), 1);

    EXPECT_EQ(m_events->WatchFolders({}), 0u);
    std::ofstream(second + "\\b") << "once more";
    EXPECT_EQ(WaitForFiles(milliseconds(500)), 0);
}

TEST_F(FolderWatchTest, ChangeMadeWhileTheWatchIsReplacedIsKept) {
    const std::string first = Folder("first");
    EXPECT_EQ(m_events->WatchFolders({first}), 1u);
    std::ofstream(first + "\\a") << "a";
    // A folder kept in the new set keeps its watch, signalled or not yet.
    EXPECT_EQ(m_events->WatchFolders({first, Folder("second")}), 2u);
    EXPECT_EQ(WaitForFiles(), 1);
}

TEST_F(FolderWatchTest, WatchedFoldersAreBoundedByWhatTheWaitTakes) {
    std::vector<std::string> folders;
    for (std::size_t i = 0; i < platform::IDesktopEvents::MaxWatchedFolders + 10; ++i)
        folders.push_back(Folder("many\\" + std::to_string(i)));
    folders.insert(folders.begin(), {folders[0], m_folder.File("missing")});
    EXPECT_EQ(m_events->WatchFolders(folders), platform::IDesktopEvents::MaxWatchedFolders);
    // The wait still works with all of them, and the last one watched counts.
    std::ofstream(folders.back() + "\\a") << "a";
    EXPECT_EQ(WaitForFiles(milliseconds(500)), 0);
    std::ofstream(folders[platform::IDesktopEvents::MaxWatchedFolders] + "\\a") << "a";
    EXPECT_EQ(WaitForFiles(), 1);
    m_events->Wake();
    const auto events = m_events->Wait(seconds(20));
    EXPECT_NE(std::find(events.begin(), events.end(), DesktopEvent::Woken), events.end());
}

} // namespace
} // namespace horalis
