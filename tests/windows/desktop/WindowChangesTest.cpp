#include "platform/DesktopEvents.h"

#include "DesktopTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace horalis {
namespace {

using namespace std::chrono;
using platform::DesktopEvent;

// Wine reports a window made by another program, but neither its showing
// nor a change of its title (real Windows reports all three): the new
// window is what can be checked here.
TEST(WindowChangesTest, AnotherProgramsNewWindowIsAChange) {
    std::string error;
    auto events = platform::OpenDesktopEvents("", &error);
    ASSERT_TRUE(events) << error;
    test::TempFolder folder{"horalis-window-changes"};
    test::TestWindow window;
    // Its events wait in this thread's queue until the next Wait.
    ASSERT_TRUE(window.Start("Chrome_WidgetWin_1", "Alpha Page Title", folder.File("w")));
    bool changed = false;
    const auto deadline = steady_clock::now() + seconds(20);
    while (!changed && steady_clock::now() < deadline) {
        const auto got = events->Wait(milliseconds(100));
        changed = std::find(got.begin(), got.end(), DesktopEvent::WindowsChanged) != got.end();
    }
    EXPECT_TRUE(changed);
}

} // namespace
} // namespace horalis
