/*
 * Checks the desktop windows layer against real windows of horalis_test_window. ListWindows must
 * report a window's class, UTF-8 title, process id, image name and client size. CloseWindow must
 * close only the window it targets and fail once that window is gone, while a window that refuses
 * stays open. ConfirmWindow must answer a window's pending question. Each TestWindow writes to its
 * own file in the fixture's temp folder, and its WinProcess kills the helper when it goes out of
 * scope.
 */
#include "platform/DesktopWindows.h"
#include "DesktopTestSupport.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <optional>

namespace horalis {
namespace {

using namespace std::chrono;

class DesktopWindowsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_desktop = platform::OpenDesktopWindows("", &error);
        ASSERT_TRUE(m_desktop) << error;
    }

    // Lists every window and picks the one with this id. A failed listing counts as a test failure
    // and yields nullopt.
    std::optional<platform::DesktopWindow> Find(std::uint64_t id) {
        std::vector<platform::DesktopWindow> windows;
        std::string error;
        EXPECT_TRUE(m_desktop->ListWindows(windows, &error)) << error;
        for (const auto& window : windows)
            if (window.id == id)
                return window;
        return std::nullopt;
    }

    test::TempFolder m_folder{"horalis-desktop-windows"};
    std::unique_ptr<platform::IDesktopWindows> m_desktop;
};

TEST_F(DesktopWindowsTest, ListsAWindowWithItsClassTitleProcessAndArea) {
    struct Case {
        std::string className;
        std::string title;
    };
    const Case cases[] = {
        {"Chrome_WidgetWin_1", "Alpha Page Title - Google Chrome"},
        {"MozillaWindowClass", "Zw\xC3\xB6lf \xE2\x80\x94 Mozilla Firefox"},
        {"HoralisPlainWindow", "Notes: \xE6\x97\xA5\xE6\x9C\xAC"},
    };
    int n = 0;
    for (const auto& c : cases) {
        test::TestWindow window;
        // Each case writes a separate output file, so no READY line is left over from an earlier
        // case.
        ASSERT_TRUE(window.Start(c.className, c.title, m_folder.File("w" + std::to_string(++n))))
            << c.title;
        const auto found = Find(window.Id());
        ASSERT_TRUE(found) << c.title;
        EXPECT_EQ(found->className, c.className);
        EXPECT_EQ(found->title, c.title);
        EXPECT_EQ(found->pid, window.Pid());
        EXPECT_EQ(found->instanceName, "horalis_test_window.exe");
        // On Windows the role is empty.
        EXPECT_TRUE(found->role.empty());
        // The client area of a 400 x 300 window, without its frame.
        EXPECT_GT(found->width, 300);
        EXPECT_LE(found->width, 400);
        EXPECT_GT(found->height, 200);
        EXPECT_LE(found->height, 300);
    }
}

TEST_F(DesktopWindowsTest, CloseWindowClosesExactlyThatOne) {
    test::TestWindow first;
    test::TestWindow second;
    ASSERT_TRUE(first.Start("Chrome_WidgetWin_1", "First", m_folder.File("first")));
    ASSERT_TRUE(second.Start("Chrome_WidgetWin_1", "Second", m_folder.File("second")));
    std::string error;
    ASSERT_TRUE(m_desktop->CloseWindow(first.Id(), &error)) << error;
    // The close must end the first helper's process, not just hide its window.
    ASSERT_TRUE(first.Process().WaitForExit(seconds(20)));
    EXPECT_TRUE(first.Said("CLOSE"));
    EXPECT_FALSE(Find(first.Id()));
    // Both windows share a class, so this shows the close went by id and not by class.
    EXPECT_TRUE(second.Process().Running());
    EXPECT_FALSE(second.Said("CLOSE"));
    EXPECT_TRUE(Find(second.Id()));
    // Gone: said so, nothing sent anywhere.
    EXPECT_FALSE(m_desktop->CloseWindow(first.Id(), &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(DesktopWindowsTest, AWindowThatRefusesStaysOpen) {
    test::TestWindow stubborn;
    ASSERT_TRUE(stubborn.Start("Chrome_WidgetWin_1", "Stubborn", m_folder.File("s"), "refuse"));
    std::string error;
    ASSERT_TRUE(m_desktop->CloseWindow(stubborn.Id(), &error)) << error;
    // The window received the close, but the helper refused it, so the process and window stay.
    ASSERT_TRUE(test::WaitUntil([&] { return stubborn.Said("REFUSED"); }));
    EXPECT_TRUE(stubborn.Process().Running());
    EXPECT_TRUE(Find(stubborn.Id()));
}

TEST_F(DesktopWindowsTest, ConfirmWindowAnswersItsQuestionWithTheDefaultButton) {
    test::TestWindow asking;
    ASSERT_TRUE(asking.Start("MozillaWindowClass", "Asking", m_folder.File("a"), "ask"));
    std::string error;
    ASSERT_TRUE(m_desktop->CloseWindow(asking.Id(), &error)) << error;
    // The question is up once its owner is disabled.
    ASSERT_TRUE(test::WaitUntil([&] {
        // The id is used as the HWND. Once the helper's question is up, the last active popup is
        // no longer the window itself.
        return GetLastActivePopup(reinterpret_cast<HWND>(asking.Id())) !=
               reinterpret_cast<HWND>(asking.Id());
    }));
    // Retried for up to 10 seconds, since the question may not accept the answer at once.
    ASSERT_TRUE(
        test::WaitUntil([&] { return m_desktop->ConfirmWindow(asking.Id(), &error); }, seconds(10)))
        << error;
    ASSERT_TRUE(asking.Process().WaitForExit(seconds(20))) << asking.Output();
    // "ASKED OK" shows that the default button of the question answered it, and the window then
    // closed.
    EXPECT_TRUE(asking.Said("ASKED OK"));
}

} // namespace
} // namespace horalis
