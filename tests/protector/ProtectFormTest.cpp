#include "protector/ProtectForm.h"

#include "core/FileUtils.h"
#include "platform/ServiceControl.h"
#include "protector/FakeDesktop.h"
#include "protector/ProtectorTestSupport.h"
#include "protector/TitleAddressReader.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>

namespace horalis {
namespace {

using namespace std::chrono;
using platform::DesktopEvent;

// Session events the test hands in, one at a time.
class ScriptedEvents final : public platform::IDesktopEvents {
public:
    struct Queue {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<DesktopEvent> events;
        void Push(DesktopEvent event) {
            {
                std::lock_guard lock(mutex);
                events.push_back(event);
            }
            changed.notify_all();
        }
    };
    explicit ScriptedEvents(std::shared_ptr<Queue> queue) : m_queue(std::move(queue)) {}

    std::vector<DesktopEvent> Wait(milliseconds timeout) override {
        std::unique_lock lock(m_queue->mutex);
        m_queue->changed.wait_for(lock, timeout, [&] { return !m_queue->events.empty(); });
        std::vector<DesktopEvent> events;
        if (!m_queue->events.empty()) {
            events.push_back(m_queue->events.front());
            m_queue->events.pop_front();
        }
        return events;
    }
    void Wake() override { m_queue->Push(DesktopEvent::Woken); }

private:
    std::shared_ptr<Queue> m_queue;
};

class ProtectFormTest : public ::testing::Test {
protected:
    // A form over an allowed liberal template, whose clock check asks one
    // server entry that is refused before any socket is opened.
    void StartForm(bool writeTemplate = true) {
        if (writeTemplate) {
            TTimeTemplate allowed;
            for (int day = 0; day < 7; ++day)
                for (int segment = 0; segment < 48; ++segment)
                    allowed.Days(day)->SetAllowed(segment, true);
            ASSERT_TRUE(allowed.SaveToFile(m_folder.File("Template.hrl")));
        }
        ProtectorOptions options;
        options.outputFolder = m_folder.Path().string();
        options.debugLevel = 2;
        options.passInterval = milliseconds(10);
        options.debugLog = [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        };
        options.sendServiceControl = [this](int code) {
            m_controls.push_back(code);
            return true;
        };
        ClockCheck::Settings settings;
        settings.timeServers = {"127.0.0.1:0"};
        auto checker = std::make_unique<TBrowserCheckThread>(
            m_clock, std::make_unique<test::FakeDesktop>(m_desktop),
            std::make_unique<ClockCheck>(m_clock, settings));
        m_checker = checker.get();
        m_form = std::make_unique<TProtectForm>(options, std::make_unique<ScriptedEvents>(m_queue),
                                                std::move(checker));
        m_result = std::async(std::launch::async, [this] { return m_form->Run(); });
    }

    void TearDown() override {
        if (m_result.valid()) {
            m_queue->Push(DesktopEvent::SessionEnding);
            m_result.wait();
        }
    }

    std::size_t Count(const std::string& line) {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), line));
    }

    test::TempFolder m_folder{"horalis-form"};
    test::RecordingClock m_clock;
    std::shared_ptr<test::FakeDesktop::State> m_desktop =
        std::make_shared<test::FakeDesktop::State>();
    std::shared_ptr<ScriptedEvents::Queue> m_queue = std::make_shared<ScriptedEvents::Queue>();
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<int> m_controls;
    TBrowserCheckThread* m_checker = nullptr;
    std::unique_ptr<TProtectForm> m_form;
    std::future<int> m_result;
};

const std::string CheckingServer = "---> Prot:    Checking server: 127.0.0.1";

TEST_F(ProtectFormTest, ForeignTimeChangeMakesTheNextPassCheckTheClock) {
    StartForm();
    ASSERT_TRUE(test::WaitUntil([&] { return m_checker->PassCount() >= 3; }));
    EXPECT_EQ(Count(CheckingServer), 0u); // not due yet
    m_queue->Push(DesktopEvent::TimeChanged);
    ASSERT_TRUE(test::WaitUntil([&] { return Count(CheckingServer) == 1; }));
    EXPECT_EQ(Count("---> Prot: System Time change detected"), 1u);
}

TEST_F(ProtectFormTest, OwnTimeChangeIsNotTakenForTheUsers) {
    StartForm();
    ASSERT_TRUE(test::WaitUntil([&] { return m_checker->PassCount() >= 1; }));
    m_checker->ClockBeingSet() = true;
    m_queue->Push(DesktopEvent::TimeChanged);
    ASSERT_TRUE(
        test::WaitUntil([&] { return Count("---> Prot: Horalis adjusted the system time") == 1; }));
    EXPECT_FALSE(m_checker->ClockBeingSet());
    const int passes = m_checker->PassCount();
    ASSERT_TRUE(test::WaitUntil([&] { return m_checker->PassCount() >= passes + 5; }));
    EXPECT_EQ(Count(CheckingServer), 0u);
    EXPECT_EQ(Count("---> Prot: System Time change detected"), 0u);
}

TEST_F(ProtectFormTest, CloseRefusedUntilTheSessionEnds) {
    StartForm();
    m_queue->Push(DesktopEvent::CloseRequested);
    ASSERT_TRUE(test::WaitUntil([&] { return Count("---> Prot: CloseQuery...Blocked") == 1; }));
    EXPECT_EQ(m_result.wait_for(milliseconds(0)), std::future_status::timeout);
    m_queue->Push(DesktopEvent::SessionEnding);
    ASSERT_EQ(m_result.wait_for(seconds(20)), std::future_status::ready);
    EXPECT_EQ(m_result.get(), 0);
    EXPECT_EQ(m_controls, std::vector<int>{platform::ControlSessionEnding});
    EXPECT_EQ(Count("---> Prot: CloseQuery...OK"), 1u);
}

TEST_F(ProtectFormTest, MissingTemplateEndsAtOnceWithoutAPass) {
    StartForm(false);
    ASSERT_EQ(m_result.wait_for(seconds(20)), std::future_status::ready);
    EXPECT_EQ(m_result.get(), 0);
    EXPECT_EQ(m_checker->PassCount(), 0);
    EXPECT_TRUE(m_lines.empty());
}

TEST_F(ProtectFormTest, DamagedTemplateBlocksNothingAndNeverSetsTheClock) {
    ASSERT_TRUE(WriteFileAtomically(m_folder.File("Template.hrl"), "not a template"));
    m_desktop->windows = {
        test::FakeDesktop::Window(1, "chromium", "Chromium", "Alpha Page Title - Chromium")};
    StartForm(false);
    m_queue->Push(DesktopEvent::TimeChanged);
    ASSERT_TRUE(test::WaitUntil([&] { return m_checker->PassCount() >= 5; }));
    EXPECT_GE(Count("---> Prot: Checking for Browsers"), 1u);
    EXPECT_TRUE(m_desktop->closed.empty());
    {
        std::lock_guard lock(m_mutex);
        ASSERT_FALSE(m_lines.empty());
        EXPECT_EQ(m_lines.front().rfind("---> Prot: Template could not be loaded: ", 0), 0u);
        EXPECT_GT(m_lines.front().size(),
                  std::string("---> Prot: Template could not be loaded: ").size());
    }
    EXPECT_EQ(Count(CheckingServer), 0u);
}

} // namespace
} // namespace horalis
