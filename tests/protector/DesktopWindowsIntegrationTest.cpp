/*
 * Checks the platform's X11 window access against a virtual display that SetUp starts for each
 * test, using client processes that create windows on it. List and Listed query the current
 * top-level windows afresh on every call, so a test can poll them with WaitUntil. The tests cover
 * the properties read for a window, closing one window of several with a close request, refusing a
 * window that takes no such request, reporting a window that is already gone, and losing the
 * display without crashing.
 */
#include "platform/DesktopWindows.h"

#include "protector/ProtectorTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

namespace horalis {
namespace {

using platform::DesktopWindow;

class DesktopWindowsIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_display.Start(m_folder.File("xvfb"), &error)) << error;
        // A null result means no connection could be made, and the error says why.
        m_windows = platform::OpenDesktopWindows(m_display.Name(), &error);
        ASSERT_NE(m_windows, nullptr) << error;
    }

    std::vector<DesktopWindow> List() {
        std::vector<DesktopWindow> windows;
        std::string error;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions
        // returning void; a failed listing is recorded and the windows gathered so far are
        // returned.
        EXPECT_TRUE(m_windows->ListWindows(windows, &error)) << error;
        return windows;
    }

    bool Listed(std::uint64_t id) {
        const auto windows = List();
        return std::any_of(windows.begin(), windows.end(),
                           [id](const DesktopWindow& w) { return w.id == id; });
    }

    test::TempFolder m_folder{"horalis-x11"};
    test::VirtualDisplay m_display;
    std::unique_ptr<platform::IDesktopWindows> m_windows;
};

TEST_F(DesktopWindowsIntegrationTest, ListsMappedTopLevelWindowsWithTheirProperties) {
    test::TestWindows client;
    std::string error;
    // The class argument "instance,class" becomes instanceName and className, and geometry
    // "640x480+25+35" must read back as width 640, height 480, x 25 and y 35.
    ASSERT_TRUE(client.Start(m_display.Name(), m_folder.File("a"),
                             {"--class", "Navigator,firefox-esr", "--title",
                              "Beta Page Title \xE2\x80\x94 Mozilla Firefox", "--geometry",
                              "640x480+25+35"},
                             &error))
        << error;
    const auto windows = List();
    ASSERT_EQ(windows.size(), 1u);
    const auto& window = windows[0];
    EXPECT_EQ(window.id, client.Ids()[0]);
    EXPECT_EQ(window.instanceName, "Navigator");
    EXPECT_EQ(window.className, "firefox-esr");
    EXPECT_EQ(window.title, "Beta Page Title \xE2\x80\x94 Mozilla Firefox");
    EXPECT_EQ(window.pid, client.Process().Pid());
    EXPECT_EQ(window.x, 25);
    EXPECT_EQ(window.y, 35);
    EXPECT_EQ(window.width, 640);
    EXPECT_EQ(window.height, 480);
}

TEST_F(DesktopWindowsIntegrationTest, ClosesJustTheWindowAsked) {
    test::TestWindows client;
    std::string error;
    ASSERT_TRUE(client.Start(m_display.Name(), m_folder.File("b"),
                             {"--class", "chromium,Chromium", "--title", "Page", "--count", "3"},
                             &error))
        << error;
    ASSERT_EQ(client.Ids().size(), 3u);
    ASSERT_EQ(List().size(), 3u);
    // The middle window of three, so that the neighbours on both sides must survive the close.
    const auto victim = client.Ids()[1];
    ASSERT_TRUE(m_windows->CloseWindow(victim, &error)) << error;
    // Closing is a request that the client handles, so the test waits until the window is no
    // longer listed instead of checking at once.
    ASSERT_TRUE(test::WaitUntil([&] { return !Listed(victim); })) << client.Output();
    EXPECT_TRUE(Listed(client.Ids()[0]));
    EXPECT_TRUE(Listed(client.Ids()[2]));
    // The process keeps running and its output logs the DELETE it received for that one id: only
    // the window was closed.
    EXPECT_TRUE(client.Process().Running());
    EXPECT_NE(client.Output().find("DELETE " + std::to_string(victim)), std::string::npos);
}

TEST_F(DesktopWindowsIntegrationTest, WindowWithoutPoliteCloseIsLeftAlone) {
    test::TestWindows client;
    std::string error;
    // With --no-delete the window takes no close request, so CloseWindow must refuse with that
    // exact error and leave the window and its process alone.
    ASSERT_TRUE(client.Start(m_display.Name(), m_folder.File("c"),
                             {"--title", "Stubborn", "--no-delete"}, &error))
        << error;
    EXPECT_FALSE(m_windows->CloseWindow(client.Ids()[0], &error));
    EXPECT_EQ(error, "the window takes no close request");
    EXPECT_TRUE(Listed(client.Ids()[0]));
    EXPECT_TRUE(client.Process().Running());
}

TEST_F(DesktopWindowsIntegrationTest, WindowThatIsGoneIsReported) {
    test::TestWindows client;
    std::string error;
    ASSERT_TRUE(client.Start(m_display.Name(), m_folder.File("d"), {"--title", "Short"}, &error))
        << error;
    const auto id = client.Ids()[0];
    // Stopping the client destroys its window; the test waits until it is gone from the listing
    // before trying to close it.
    client.Process().Stop();
    ASSERT_TRUE(test::WaitUntil([&] { return !Listed(id); }));
    EXPECT_FALSE(m_windows->CloseWindow(id, &error));
    EXPECT_EQ(error, "no such window");
    // A missing window fails only that call; the display connection stays up.
    EXPECT_TRUE(m_windows->Connected());
}

TEST_F(DesktopWindowsIntegrationTest, LostDisplayIsReportedNotFatal) {
    // Killing the display server: every later call must fail and Connected must turn false, while
    // calling the object stays possible.
    m_display.Process().Stop();
    std::vector<DesktopWindow> windows;
    std::string error;
    EXPECT_FALSE(m_windows->ListWindows(windows, &error));
    EXPECT_FALSE(m_windows->Connected());
    // A second listing confirms that failure repeats rather than crashing once the connection is
    // lost.
    EXPECT_FALSE(m_windows->ListWindows(windows, &error));
    EXPECT_FALSE(m_windows->CloseWindow(1, &error));
}

} // namespace
} // namespace horalis
