#include "platform/DesktopEvents.h"
#include "platform/windows/WindowsDesktopEvents.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace horalis {
namespace {

using namespace std::chrono;
using platform::DesktopEvent;

// Another thread does what the system or the agent would, while the test
// thread, which owns the event window, waits.
class DesktopEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_events = platform::OpenDesktopEvents("", &error);
        ASSERT_TRUE(m_events) << error;
    }

    // Waits (generously) until `event` comes, while `act` runs on another
    // thread. The waiting goes on until `act` is done: a broadcast sent
    // there waits for every window of this thread, not only the event window.
    bool Sees(DesktopEvent event, const std::function<void()>& act) {
        std::atomic<bool> done{false};
        std::thread actor([&] {
            act();
            done = true;
        });
        bool seen = false;
        const auto deadline = steady_clock::now() + seconds(20);
        while ((!seen || !done) && steady_clock::now() < deadline) {
            const auto events = m_events->Wait(milliseconds(100));
            seen = seen || std::find(events.begin(), events.end(), event) != events.end();
        }
        actor.join();
        return seen;
    }

    static HWND EventWindow() {
        return FindWindowW(platform::WindowsDesktopEvents::WindowClass, nullptr);
    }

    std::unique_ptr<platform::IDesktopEvents> m_events;
};

TEST_F(DesktopEventsTest, EachMessageBecomesItsEvent) {
    struct Case {
        const char* name;
        DesktopEvent event;
        std::function<void()> act;
    };
    const Case cases[] = {
        // As the system announces a set clock: a broadcast to all top-level
        // windows (the clock itself is never touched).
        {"time change", DesktopEvent::TimeChanged,
         [] {
             DWORD_PTR result = 0;
             SendMessageTimeoutW(HWND_BROADCAST, WM_TIMECHANGE, 0, 0, SMTO_ABORTIFHUNG, 10000,
                                 &result);
         }},
        // As the agent's StopProcess asks.
        {"close", DesktopEvent::CloseRequested,
         [] { PostMessageW(EventWindow(), WM_CLOSE, 0, 0); }},
        {"logoff", DesktopEvent::SessionEnding,
         [] {
             DWORD_PTR result = 0;
             SendMessageTimeoutW(EventWindow(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                 SMTO_ABORTIFHUNG, 10000, &result);
         }},
        {"wake", DesktopEvent::Woken, [this] { m_events->Wake(); }},
    };
    ASSERT_NE(EventWindow(), nullptr);
    // Hidden: it is no window of the user's.
    EXPECT_FALSE(IsWindowVisible(EventWindow()));
    for (const auto& c : cases)
        EXPECT_TRUE(Sees(c.event, c.act)) << c.name;
    // A close request leaves the window there: the Protector decides.
    EXPECT_NE(EventWindow(), nullptr);
}

TEST_F(DesktopEventsTest, NothingHappeningMeansNoEventsAfterTheTimeout) {
    const auto start = steady_clock::now();
    EXPECT_TRUE(m_events->Wait(milliseconds(200)).empty());
    EXPECT_GE(steady_clock::now() - start, milliseconds(150));
}

} // namespace
} // namespace horalis
