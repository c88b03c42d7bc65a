/*
 * Exercises the desktop events opened by platform::OpenDesktopEvents on a private virtual display,
 * with the test acting as applications and window manager through its own Xlib connection. Each
 * test prepares windows or folders first, then calls OpenEvents, so whatever exists at that point
 * is the baseline rather than a change. It then makes X property changes or file writes and polls
 * Wait in 100 ms slices through WaitForChange or WaitForFiles, counting WindowsChanged or
 * FilesChanged in the first batch that has any. The tests check which traffic counts, that a burst
 * yields one event per Wait, how WatchFolders replaces, bounds and skips folders, and that losing
 * the display yields SessionEnding.
 */
#include "platform/DesktopEvents.h"

#include "protector/ProtectorTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <pthread.h>

namespace horalis {
namespace {

using namespace std::chrono;
using platform::DesktopEvent;

// The session's events on a virtual display, while this test plays the
// applications (and a window manager) over a connection of its own.
class DesktopEventsIntegrationTest : public ::testing::Test {
protected:
    // The display must be running before the test's connection can open; if either assertion
    // fails, m_x stays null, and TearDown allows for that.
    void SetUp() override {
        // Opening the events takes the session's signals from this thread.
        pthread_sigmask(SIG_SETMASK, nullptr, &m_signals);
        std::string error;
        ASSERT_TRUE(m_display.Start(m_folder.File("xvfb"), &error)) << error;
        m_x = XOpenDisplay(m_display.Name().c_str());
        ASSERT_NE(m_x, nullptr);
        m_root = DefaultRootWindow(m_x);
    }

    // The events object goes first, then the test's connection, and the mask saved in SetUp is
    // restored last, so the next test starts with the mask this one found.
    void TearDown() override {
        m_events.reset();
        if (m_x != nullptr)
            XCloseDisplay(m_x);
        pthread_sigmask(SIG_SETMASK, &m_signals, nullptr);
    }

    // Any earlier watch is dropped first. XSync makes the server process the test's pending
    // requests, so windows and properties made in a case's `before` step are already there when
    // the new watch opens.
    void OpenEvents() {
        m_events.reset();
        XSync(m_x, False);
        std::string error;
        m_events = platform::OpenDesktopEvents(m_display.Name(), &error);
        ASSERT_NE(m_events, nullptr) << error;
    }

    // Creates a 200x100 window at (10,10) whose only set attribute is override_redirect; such
    // windows bypass the window manager. The sync makes the window exist on the server before the
    // caller continues.
    Window MakeWindow(Window parent, bool map, bool overrideRedirect = false) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = overrideRedirect ? True : False;
        const Window window =
            XCreateWindow(m_x, parent, 10, 10, 200, 100, 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect, &attributes);
        if (map)
            XMapWindow(m_x, window);
        XSync(m_x, False);
        return window;
    }

    // Replaces the property with an 8-bit UTF8_STRING value and syncs, so the change reaches the
    // server before any Wait.
    void SetProperty(Window window, const char* name, const std::string& value) {
        XChangeProperty(m_x, window, XInternAtom(m_x, name, False),
                        XInternAtom(m_x, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size()));
        XSync(m_x, False);
    }

    // The window-change events of the first Wait that has any; 0 when none
    // came within `limit`.
    long WaitForChange(milliseconds limit = seconds(20)) {
        // A Wait that starts just before the deadline can run up to 100 ms past `limit`. Later
        // batches are left unread for the next call.
        const auto deadline = steady_clock::now() + limit;
        while (steady_clock::now() < deadline) {
            const auto events = m_events->Wait(milliseconds(100));
            const auto changes =
                std::count(events.begin(), events.end(), DesktopEvent::WindowsChanged);
            if (changes > 0)
                return changes;
        }
        return 0;
    }

    // The file-change events of the first Wait that has any; 0 when none
    // came within `limit`.
    long WaitForFiles(milliseconds limit = seconds(20)) {
        // Same polling as WaitForChange, but counting FilesChanged instead.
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
        // Does nothing when the folder already exists, so cases can ask for the same name again.
        std::filesystem::create_directories(m_folder.File(name));
        return m_folder.File(name);
    }

    test::TempFolder m_folder{"horalis-events"};
    test::VirtualDisplay m_display;
    Display* m_x = nullptr;
    Window m_root = 0;
    std::unique_ptr<platform::IDesktopEvents> m_events;
    // The thread's signal mask as it was in SetUp.
    sigset_t m_signals{};
};

// `before` runs before OpenEvents, so its windows are part of the baseline. Window(0) means the
// case needs no prepared window. Each case expects exactly one WindowsChanged in its first batch.
TEST_F(DesktopEventsIntegrationTest, WindowsAppearingOrRetitledAreAChange) {
    struct Case {
        const char* what;
        // Before the events are opened; returns the window `change` acts on.
        std::function<Window()> before;
        std::function<void(Window)> change;
    };
    const Case cases[] = {
        {"a window shown", [] { return Window(0); }, [this](Window) { MakeWindow(m_root, true); }},
        {"the title of a window there before", [this] { return MakeWindow(m_root, true); },
         [this](Window window) { SetProperty(window, "_NET_WM_NAME", "Alpha Page Title"); }},
        {"the old-style title of a window there before",
         [this] { return MakeWindow(m_root, true); },
         [this](Window window) {
             XStoreName(m_x, window, "Alpha Page Title");
             XSync(m_x, False);
         }},
        {"the title of a window made since, not yet shown", [] { return Window(0); },
         [this](Window) {
             // A failed ASSERT here returns only from this lambda; ASSERT_NO_FATAL_FAILURE around
             // the call to `change` stops the case.
             const Window window = MakeWindow(m_root, false);
             // Its making is no change; a title given later is.
             ASSERT_EQ(WaitForChange(milliseconds(500)), 0);
             SetProperty(window, "_NET_WM_NAME", "Alpha Page Title");
         }},
        {"the title of a client inside a window manager's frame",
         [this] {
             // Three levels, root then frame then inner then client, as under a reparenting window
             // manager; only the innermost window gets the title.
             const Window frame = MakeWindow(m_root, true);
             const Window inner = MakeWindow(frame, true);
             return MakeWindow(inner, true);
         },
         [this](Window client) { SetProperty(client, "_NET_WM_NAME", "Alpha Page Title"); }},
        {"a window manager's client list", [] { return Window(0); },
         [this](Window) {
             // These ids do not have to be real windows: the case checks that replacing
             // _NET_CLIENT_LIST on the root counts as a change.
             const unsigned long clients[] = {1, 2};
             XChangeProperty(m_x, m_root, XInternAtom(m_x, "_NET_CLIENT_LIST", False), XA_WINDOW,
                             32, PropModeReplace, reinterpret_cast<const unsigned char*>(clients),
                             2);
             XSync(m_x, False);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // OpenEvents resets the previous case's watch, so each case starts from a fresh baseline.
        const Window window = c.before();
        ASSERT_NO_FATAL_FAILURE(OpenEvents());
        ASSERT_NO_FATAL_FAILURE(c.change(window));
        EXPECT_EQ(WaitForChange(), 1);
    }
}

TEST_F(DesktopEventsIntegrationTest, OtherWindowTrafficIsNoChange) {
    const Window window = MakeWindow(m_root, true);
    ASSERT_NO_FATAL_FAILURE(OpenEvents());
    // What browsers and menus do all the time: other properties, windows
    // that bypass the window manager, windows moved.
    SetProperty(window, "_NET_WM_USER_TIME", "1234");
    SetProperty(m_root, "_NET_ACTIVE_WINDOW", "x");
    // The third argument makes this a mapped override-redirect window, like a menu.
    MakeWindow(m_root, true, true);
    XMoveWindow(m_x, window, 50, 60);
    XSync(m_x, False);
    // One quiet second is enough to show that none of the four actions above produced an event.
    EXPECT_EQ(WaitForChange(seconds(1)), 0);
    // The watch still works.
    SetProperty(window, "_NET_WM_NAME", "Alpha Page Title");
    EXPECT_EQ(WaitForChange(), 1);
}

// The 200 title changes are sent without a sync between them, so they reach the server as one
// burst.
TEST_F(DesktopEventsIntegrationTest, ManyChangesAtOnceAreOneChange) {
    const Window window = MakeWindow(m_root, true);
    ASSERT_NO_FATAL_FAILURE(OpenEvents());
    for (int i = 0; i < 200; ++i) {
        const std::string title = "Title " + std::to_string(i);
        XChangeProperty(m_x, window, XInternAtom(m_x, "_NET_WM_NAME", False),
                        XInternAtom(m_x, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()),
                        static_cast<int>(title.size()));
    }
    XSync(m_x, False);
    // However they are spread over the reads, each Wait says it once.
    EXPECT_EQ(WaitForChange(), 1);
    // Any later batches from the same burst are drained; each one must still report exactly one
    // change.
    long more = 0;
    while ((more = WaitForChange(milliseconds(500))) > 0)
        EXPECT_EQ(more, 1);
}

TEST_F(DesktopEventsIntegrationTest, FilesWrittenInWatchedFoldersAreAChange) {
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> write;
    };
    // Kept open across the cases, as Chromium keeps its session file.
    std::ofstream appended;
    // Every case writes into the same profile folder. The rename in the second case replaces the
    // file written by the first.
    const Case cases[] = {
        {"a file written whole",
         [](const std::string& folder) { std::ofstream(folder + "/recovery.jsonlz4") << "a"; }},
        {"a file made elsewhere and renamed into the folder",
         [this](const std::string& folder) {
             std::ofstream(m_folder.File("outside.tmp")) << "b";
             std::filesystem::rename(m_folder.File("outside.tmp"), folder + "/recovery.jsonlz4");
         }},
        {"a file kept open and appended to",
         [&](const std::string& folder) {
             // The stream is opened on the first call only and stays open until the test ends, so
             // each later case only appends.
             if (!appended.is_open())
                 appended.open(folder + "/Session_1");
             appended << "record" << std::flush;
         }},
    };
    const std::string profile = Folder("profile/Sessions");
    ASSERT_NO_FATAL_FAILURE(OpenEvents());
    // The return value is the number of folders now watched: both exist, so 2.
    EXPECT_EQ(m_events->WatchFolders({Folder("other"), profile}), 2u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A quiet 300 ms before each write shows that no event from the previous case is still
        // pending.
        ASSERT_EQ(WaitForFiles(milliseconds(300)), 0); // nothing left over
        ASSERT_NO_FATAL_FAILURE(c.write(profile));
        EXPECT_EQ(WaitForFiles(), 1);
    }
}

TEST_F(DesktopEventsIntegrationTest, OnlyTheFoldersWatchedNowCount) {
    const std::string first = Folder("first");
    const std::string second = Folder("second");
    ASSERT_NO_FATAL_FAILURE(OpenEvents());
    // Nothing watched yet.
    std::ofstream(first + "/a") << "a";
    EXPECT_EQ(WaitForFiles(milliseconds(500)), 0);

    EXPECT_EQ(m_events->WatchFolders({first}), 1u);
    // Writes elsewhere, reading, and folders made in the watched one are no
    // change.
    std::ofstream(second + "/b") << "b";
    std::ifstream(first + "/a").get();
    // Reading an existing file and making a subfolder are checked here as well, alongside the
    // write to the unwatched folder.
    std::filesystem::create_directory(first + "/sub");
    EXPECT_EQ(WaitForFiles(milliseconds(500)), 0);

    // Replaced: the old folder is no longer watched.
    EXPECT_EQ(m_events->WatchFolders({second}), 1u);
    std::ofstream(first + "/a") << "again";
    EXPECT_EQ(WaitForFiles(milliseconds(500)), 0);
    std::ofstream(second + "/b") << "again";
    EXPECT_EQ(WaitForFiles(), 1);

    // None: nothing is.
    EXPECT_EQ(m_events->WatchFolders({}), 0u);
    std::ofstream(second + "/b") << "once more";
    EXPECT_EQ(WaitForFiles(milliseconds(500)), 0);
}

// The write happens before the set is replaced, and its event must still reach the next Wait.
TEST_F(DesktopEventsIntegrationTest, ChangeMadeWhileTheWatchIsReplacedIsKept) {
    const std::string first = Folder("first");
    ASSERT_NO_FATAL_FAILURE(OpenEvents());
    EXPECT_EQ(m_events->WatchFolders({first}), 1u);
    std::ofstream(first + "/a") << "a";
    // The loop hands over a new set before it waits again.
    EXPECT_EQ(m_events->WatchFolders({first, Folder("second")}), 2u);
    EXPECT_EQ(WaitForFiles(), 1);
}

TEST_F(DesktopEventsIntegrationTest, WatchedFoldersAreBounded) {
    ASSERT_NO_FATAL_FAILURE(OpenEvents());
    std::vector<std::string> folders;
    // Trace: the loop makes folders f0 to f(Max+9). The insert turns the list into f0, missing,
    // f0, f1 and so on. The missing folder and the second f0 are skipped, so f0 to f(Max-1) fill
    // the bound.
    for (std::size_t i = 0; i < platform::IDesktopEvents::MaxWatchedFolders + 10; ++i)
        folders.push_back(Folder("many/" + std::to_string(i)));
    // The same folder twice and one that is not there count for nothing.
    folders.insert(folders.begin(), {folders[0], m_folder.File("missing")});
    EXPECT_EQ(m_events->WatchFolders(folders), platform::IDesktopEvents::MaxWatchedFolders);
    // The first ones are watched, those past the bound are not.
    std::ofstream(folders.back() + "/a") << "a";
    EXPECT_EQ(WaitForFiles(milliseconds(500)), 0);
    // folders[2] is f0, which is inside the bound; folders.back() is f(Max+9), which is past it.
    std::ofstream(folders[2] + "/a") << "a";
    EXPECT_EQ(WaitForFiles(), 1);
}

TEST_F(DesktopEventsIntegrationTest, ManyWritesAtOnceAreOneChange) {
    const std::string folder = Folder("profile");
    ASSERT_NO_FATAL_FAILURE(OpenEvents());
    EXPECT_EQ(m_events->WatchFolders({folder}), 1u);
    // i % 5 spreads the 200 writes over five files, f0 to f4, so each file is written 40 times.
    for (int i = 0; i < 200; ++i)
        std::ofstream(folder + "/f" + std::to_string(i % 5)) << i;
    // However they are spread over the reads, each Wait says it once.
    EXPECT_EQ(WaitForFiles(), 1);
    long more = 0;
    while ((more = WaitForFiles(milliseconds(500))) > 0)
        EXPECT_EQ(more, 1);
}

TEST_F(DesktopEventsIntegrationTest, LosingTheDisplayStillEndsTheSession) {
    MakeWindow(m_root, true);
    ASSERT_NO_FATAL_FAILURE(OpenEvents());
    // The test's connection closes first and m_x is nulled so TearDown does not close it again;
    // then the Xvfb process itself is stopped.
    XCloseDisplay(m_x);
    m_x = nullptr;
    m_display.Process().Stop();
    bool ending = false;
    const auto deadline = steady_clock::now() + seconds(20);
    // Polls until a batch contains SessionEnding or 20 seconds pass.
    while (!ending && steady_clock::now() < deadline) {
        const auto events = m_events->Wait(milliseconds(100));
        ending =
            std::find(events.begin(), events.end(), DesktopEvent::SessionEnding) != events.end();
    }
    EXPECT_TRUE(ending);
}

} // namespace
} // namespace horalis
