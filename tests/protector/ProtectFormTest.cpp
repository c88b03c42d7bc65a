#include "protector/ProtectForm.h"

#include "clockcheck/RecordingClock.h"
#include "core/FileUtils.h"
#include "core/ThisProduct.h"
#include "protector/FakeDesktop.h"
#include "protector/SessionFileReader.h"
#include "protector/TitleAddressReader.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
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
        // The folder sets handed to WatchFolders, in order.
        std::vector<std::vector<std::string>> watched;
        void Push(DesktopEvent event) {
            {
                std::lock_guard lock(mutex);
                events.push_back(event);
            }
            changed.notify_all();
        }
        // Hands in `event` and waits until the form has taken it.
        bool PushAndWait(DesktopEvent event) {
            Push(event);
            std::unique_lock lock(mutex);
            return changed.wait_for(lock, seconds(20), [&] { return events.empty(); });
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
            // For a test that waits until the form took what it handed in.
            m_queue->changed.notify_all();
        }
        return events;
    }
    void Wake() override { m_queue->Push(DesktopEvent::Woken); }
    std::size_t WatchFolders(const std::vector<std::string>& folders) override {
        std::lock_guard lock(m_queue->mutex);
        m_queue->watched.push_back(folders);
        return folders.size();
    }

private:
    std::shared_ptr<Queue> m_queue;
};

// A browser whose profile keeps one session file, "Sessions/Session", that
// holds the address of its one window.
class OneLineSessionReader final : public SessionFileReader {
public:
    explicit OneLineSessionReader(std::string profile)
        : SessionFileReader(BrowserFamily::Chromium, 4096), m_profile(std::move(profile)) {}
    std::string Name() const override { return "one-line session file"; }

protected:
    std::vector<std::string> ProfileFolders(const std::vector<std::string>&) const override {
        return {m_profile};
    }
    std::string SessionFileIn(const std::string& profileFolder) const override {
        const auto file = std::filesystem::path(profileFolder) / "Sessions" / "Session";
        std::error_code code;
        return std::filesystem::is_regular_file(file, code) ? file.string() : std::string();
    }
    bool ParseFile(std::string_view bytes, std::vector<SessionWindow>& windows,
                   std::string*) const override {
        SessionWindow window;
        window.url = std::string(bytes);
        windows = {window};
        return true;
    }

private:
    std::string m_profile;
};

constexpr int Wednesday = 3;
const seconds TenOClock = hours(10); // segment 20 of 48

class ProtectFormTest : public ::testing::Test {
protected:
    // A liberal template named `name` that blocks `sites` in the segments
    // `blocked` of every day and allows the others.
    static TTimeTemplate Template(const std::string& name, std::int32_t revision,
                                  std::vector<std::string> sites, std::vector<int> blocked) {
        TTimeTemplate result;
        result.SetTemplateName(name);
        result.SetRevision(revision);
        result.URLs() = std::move(sites);
        for (int day = 0; day < 7; ++day)
            for (int segment = 0; segment < 48; ++segment)
                result.Days(day)->SetAllowed(
                    segment, std::find(blocked.begin(), blocked.end(), segment) == blocked.end());
        return result;
    }

    void WriteTemplate(TTimeTemplate timeTemplate) {
        ASSERT_TRUE(timeTemplate.SaveToFile(m_folder.File("Template.hrl")));
    }

    // A form over an allowed liberal template (unless the test wrote one),
    // whose clock check asks one server entry that is refused before any
    // socket is opened.
    void StartForm(bool writeTemplate = true, milliseconds passInterval = milliseconds(10)) {
        if (writeTemplate)
            WriteTemplate(Template("Allowed", 1, {}, {}));
        ProtectorOptions options;
        options.outputFolder = m_folder.Path().string();
        options.debugLevel = 2;
        options.passInterval = passInterval;
        options.debugLog = [this](const std::string& line) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back(line);
        };
        options.sendServiceControl = [this](int code) {
            m_controls.push_back(code);
            return true;
        };
        options.signOfLife = [this] { ++m_signsOfLife; };
        ClockCheck::Settings settings;
        settings.timeServers = {"127.0.0.1:0"};
        auto checker = std::make_unique<TBrowserCheckThread>(
            m_clock, std::make_unique<test::FakeDesktop>(m_desktop),
            std::make_unique<ClockCheck>(m_clock, settings));
        std::vector<std::unique_ptr<IAddressReader>> readers;
        if (m_sessionFiles)
            readers.push_back(std::make_unique<OneLineSessionReader>(m_folder.File("profile")));
        readers.push_back(std::make_unique<TitleAddressReader>());
        checker->SetReaders(std::move(readers));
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

    // Lines that begin with `start` and end with `end`.
    std::size_t CountLike(const std::string& start, const std::string& end) {
        std::lock_guard lock(m_mutex);
        return static_cast<std::size_t>(std::count_if(m_lines.begin(), m_lines.end(), [&](auto& l) {
            return l.size() >= start.size() + end.size() && l.rfind(start, 0) == 0 &&
                   l.compare(l.size() - end.size(), end.size(), end) == 0;
        }));
    }

    // Waits until `count` more passes have begun, so that the passes before
    // them are over.
    bool WaitForPasses(int count) {
        const int target = m_checker->PassCount() + count;
        return test::WaitUntil([&] { return m_checker->PassCount() >= target; });
    }

    void AddWindow(platform::DesktopWindow window) {
        std::lock_guard lock(m_desktop->mutex);
        m_desktop->windows.push_back(std::move(window));
    }

    void SetTitle(std::uint64_t id, const std::string& title) {
        std::lock_guard lock(m_desktop->mutex);
        for (auto& window : m_desktop->windows)
            if (window.id == id)
                window.title = title;
    }

    bool Closed(std::uint64_t id) {
        std::lock_guard lock(m_desktop->mutex);
        return std::find(m_desktop->closed.begin(), m_desktop->closed.end(), id) !=
               m_desktop->closed.end();
    }

    // Blocking "alpha" now, with a pass interval no test outlives: only the
    // start and window changes bring passes. Returns after the first pass.
    void StartBlockingWithoutTimer() {
        m_clock.FixLocalMoment(Wednesday, TenOClock);
        WriteTemplate(Template("Mornings", 1, {"alpha"}, {20}));
        StartForm(false, hours(1));
        ASSERT_TRUE(test::WaitUntil([&] { return m_checker->PassCount() == 1; }));
        ASSERT_TRUE(test::WaitUntil([&] { return m_checker->Suspended(); }));
    }

    // Writes what the browser's session file says its window shows.
    void WriteSessionFile(const std::string& address) {
        std::filesystem::create_directories(m_folder.File("profile/Sessions"));
        ASSERT_TRUE(WriteFileAtomically(SessionFile(), address));
    }
    std::string SessionFile() { return m_folder.File("profile/Sessions/Session"); }

    std::vector<std::vector<std::string>> WatchCalls() {
        std::lock_guard lock(m_queue->mutex);
        return m_queue->watched;
    }

    test::TempFolder m_folder{"horalis-form"};
    // Whether the checker reads OneLineSessionReader's profile first.
    bool m_sessionFiles = false;
    test::RecordingClock m_clock;
    std::shared_ptr<test::FakeDesktop::State> m_desktop =
        std::make_shared<test::FakeDesktop::State>();
    std::shared_ptr<ScriptedEvents::Queue> m_queue = std::make_shared<ScriptedEvents::Queue>();
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<int> m_controls;
    std::atomic<int> m_signsOfLife{0};
    TBrowserCheckThread* m_checker = nullptr;
    std::unique_ptr<TProtectForm> m_form;
    std::future<int> m_result;
};

const std::string CheckingServer = "---> Prot:    Checking server: 127.0.0.1";
const std::string AlphaBlocked = "---> Prot:          Chromium URL is blocked: Alpha Page Title";

TEST_F(ProtectFormTest, FirstPassComesAtOnce) {
    // An interval no test outlives: only the start itself can run a pass.
    StartForm(true, hours(1));
    ASSERT_TRUE(test::WaitUntil([&] { return m_checker->PassCount() == 1; }));
}

TEST_F(ProtectFormTest, WindowChangeBringsAPassWithoutWaitingForTheTimer) {
    ASSERT_NO_FATAL_FAILURE(StartBlockingWithoutTimer());
    AddWindow(test::FakeDesktop::Window(1, "chromium", "Chromium", "Alpha Page Title - Chromium"));
    m_queue->Push(DesktopEvent::WindowsChanged);
    ASSERT_TRUE(test::WaitUntil([&] { return Closed(1); }));
    EXPECT_EQ(Count(AlphaBlocked), 1u);
    // The agent's sign of life comes from the timer only (here: the start).
    EXPECT_EQ(m_signsOfLife, 1);
}

TEST_F(ProtectFormTest, PassesFollowAChangeForAddressesThatComeLater) {
    // As a session file or a live address catching up with the title: the
    // window shows the blocked page only after the pass the change brought.
    ASSERT_NO_FATAL_FAILURE(StartBlockingWithoutTimer());
    AddWindow(test::FakeDesktop::Window(1, "chromium", "Chromium", "Beta Page Title - Chromium"));
    m_queue->Push(DesktopEvent::WindowsChanged);
    ASSERT_TRUE(test::WaitUntil([&] { return m_checker->PassCount() >= 2; }));
    ASSERT_TRUE(test::WaitUntil([&] { return m_checker->Suspended(); }));
    SetTitle(1, "Alpha Page Title - Chromium");
    ASSERT_TRUE(test::WaitUntil([&] { return Closed(1); }));
    EXPECT_EQ(Count(AlphaBlocked), 1u);
    // Then they end (the longest gap between them is a second), having
    // been a handful: the timer alone is left.
    ASSERT_TRUE(test::WaitUntil([&] {
        const int passes = m_checker->PassCount();
        return !test::WaitUntil([&] { return m_checker->PassCount() > passes; },
                                milliseconds(1500));
    }));
    EXPECT_LE(m_checker->PassCount(), 8);
    EXPECT_EQ(m_signsOfLife, 1);
}

// A page that changes its title all the time, or a browser that writes its
// session file all the time.
class ProtectFormStormTest : public ProtectFormTest,
                             public ::testing::WithParamInterface<DesktopEvent> {};

TEST_P(ProtectFormStormTest, StormOfChangesCostsAFewPassesASecond) {
    ASSERT_NO_FATAL_FAILURE(StartBlockingWithoutTimer());
    AddWindow(test::FakeDesktop::Window(1, "chromium", "Chromium", "Beta Page Title - Chromium"));
    // Each change taken by the form before the next comes.
    const int before = m_checker->PassCount();
    const auto start = steady_clock::now();
    for (int i = 0; i < 3000; ++i)
        ASSERT_TRUE(m_queue->PushAndWait(GetParam()));
    const auto stormPeriods = (steady_clock::now() - start) / milliseconds(200);
    const int passes = m_checker->PassCount() - before;
    // At most five a second, plus the one at once.
    EXPECT_LE(passes, 2 + stormPeriods) << "storm of " << stormPeriods << " fifths of a second";
    // And the storm did bring its passes.
    EXPECT_TRUE(test::WaitUntil([&] { return m_checker->PassCount() > before; }));
}

INSTANTIATE_TEST_SUITE_P(WindowsAndFiles, ProtectFormStormTest,
                         ::testing::Values(DesktopEvent::WindowsChanged,
                                           DesktopEvent::FilesChanged),
                         [](const ::testing::TestParamInfo<DesktopEvent>& info) {
                             return info.param == DesktopEvent::WindowsChanged ? "Windows"
                                                                               : "Files";
                         });

TEST_F(ProtectFormTest, FileChangeBringsOnePassThatReadsTheNewAddress) {
    // The title never tells: only the session file's address can.
    m_sessionFiles = true;
    WriteSessionFile("http://beta.example/");
    AddWindow(
        test::FakeDesktop::Window(1, "chromium", "Chromium", "Harmless Title - Chromium", 4242));
    ASSERT_NO_FATAL_FAILURE(StartBlockingWithoutTimer());
    ASSERT_TRUE(test::WaitUntil([&] { return !WatchCalls().empty(); }));

    // One pass for a change, and no follow-ups: a file written after it
    // without a word waits (here: for an hour's timer).
    m_queue->Push(DesktopEvent::FilesChanged);
    ASSERT_TRUE(test::WaitUntil([&] { return m_checker->PassCount() == 2; }));
    ASSERT_TRUE(test::WaitUntil([&] { return m_checker->Suspended(); }));
    WriteSessionFile("http://alpha.example/page");
    EXPECT_FALSE(test::WaitUntil([&] { return m_checker->PassCount() > 2; }, milliseconds(3500)));
    EXPECT_FALSE(Closed(1));
    EXPECT_EQ(Count("---> Prot: Session files changed"), 1u);

    m_queue->Push(DesktopEvent::FilesChanged);
    ASSERT_TRUE(test::WaitUntil([&] { return Closed(1); }));
    EXPECT_EQ(Count("---> Prot:          Chromium URL is blocked: http://alpha.example/page"), 1u);
    EXPECT_EQ(Count("---> Prot: Session files changed"), 2u);
    EXPECT_EQ(m_checker->PassCount(), 3);
    EXPECT_EQ(m_signsOfLife, 1);
}

TEST_F(ProtectFormTest, FoldersOfTheSessionFilesReadAreWatched) {
    m_sessionFiles = true;
    WriteSessionFile("http://beta.example/");
    AddWindow(
        test::FakeDesktop::Window(1, "chromium", "Chromium", "Harmless Title - Chromium", 4242));
    ASSERT_NO_FATAL_FAILURE(StartBlockingWithoutTimer());
    // Named as the reader names it (the system's separators).
    const std::vector<std::vector<std::string>> sessions = {
        {(std::filesystem::path(m_folder.File("profile")) / "Sessions").string()}};
    ASSERT_TRUE(test::WaitUntil([&] { return WatchCalls() == sessions; })) << WatchCalls().size();

    // Passes that read the same files leave the watch as it is.
    for (int i = 0; i < 3; ++i) {
        const int passes = m_checker->PassCount();
        m_queue->Push(DesktopEvent::FilesChanged);
        ASSERT_TRUE(test::WaitUntil([&] { return m_checker->PassCount() > passes; }));
    }
    // A browser without a session file any more: nothing to watch.
    std::filesystem::remove(SessionFile());
    m_queue->Push(DesktopEvent::WindowsChanged);
    const std::vector<std::vector<std::string>> gone = {sessions[0], {}};
    ASSERT_TRUE(test::WaitUntil([&] { return WatchCalls() == gone; })) << WatchCalls().size();
    // The window stays: its title blocks nothing.
    EXPECT_FALSE(Closed(1));
}

TEST_F(ProtectFormTest, TimeChangeInABlockedPeriodIsCheckedInTheFirstAllowedPass) {
    m_clock.FixLocalMoment(Wednesday, TenOClock);
    WriteTemplate(Template("Mornings", 1, {"alpha"}, {20}));
    StartForm(false);
    ASSERT_TRUE(WaitForPasses(2));
    m_queue->Push(DesktopEvent::TimeChanged);
    ASSERT_TRUE(test::WaitUntil([&] { return Count("---> Prot: System Time change detected"); }));
    ASSERT_TRUE(WaitForPasses(3)); // blocked passes check no clock
    EXPECT_EQ(Count(CheckingServer), 0u);

    m_clock.FixLocalMoment(Wednesday, TenOClock + minutes(30));
    // The pass under way may still have seen the blocked moment; the two
    // after it are allowed, and the first of them checks.
    ASSERT_TRUE(WaitForPasses(3));
    EXPECT_EQ(Count(CheckingServer), 1u);
    // Settled: the next check waits for the 60th pass.
    ASSERT_TRUE(WaitForPasses(10));
    EXPECT_EQ(Count(CheckingServer), 1u);
}

TEST_F(ProtectFormTest, ChangedTemplateReachesTheRunningChecker) {
    m_clock.FixLocalMoment(Wednesday, TenOClock);
    m_desktop->windows = {
        test::FakeDesktop::Window(1, "chromium", "Chromium", "Alpha Page Title - Chromium")};
    WriteTemplate(Template("First", 1, {"alpha"}, {}));
    StartForm(false);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return Count("---> Prot: Protecting with template: First Revision: 1") == 1; }));
    ASSERT_TRUE(WaitForPasses(3));
    EXPECT_EQ(Count(AlphaBlocked), 0u);

    // As the agent writes it: a new file renamed over the old one.
    WriteTemplate(Template("Second", 2, {"alpha"}, {20}));
    ASSERT_TRUE(test::WaitUntil(
        [&] { return Count("---> Prot: Protecting with template: Second Revision: 2") == 1; }));
    ASSERT_TRUE(test::WaitUntil([&] { return Count(AlphaBlocked) >= 1; }));
    // Taken once, not at every tick.
    ASSERT_TRUE(WaitForPasses(5));
    EXPECT_EQ(Count("---> Prot: Protecting with template: Second Revision: 2"), 1u);
}

TEST_F(ProtectFormTest, GoneOrDamagedTemplateKeepsTheOneInForce) {
    m_clock.FixLocalMoment(Wednesday, TenOClock);
    WriteTemplate(Template("First", 1, {"alpha"}, {20}));
    StartForm(false);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return Count("---> Prot: Protecting with template: First Revision: 1") == 1; }));
    const std::string keeping = ", still protecting with template: First Revision: 1";

    // Windows refuses while the form reads the file: again until it is gone.
    ASSERT_TRUE(test::WaitUntil([&] {
        std::error_code error;
        std::filesystem::remove(m_folder.File("Template.hrl"), error);
        return !std::filesystem::exists(m_folder.File("Template.hrl"), error);
    }));
    ASSERT_TRUE(test::WaitUntil(
        [&] { return CountLike("---> Prot: Template cannot be read (", keeping) == 1; }));
    ASSERT_TRUE(WriteFileAtomically(m_folder.File("Template.hrl"), "not a template"));
    ASSERT_TRUE(test::WaitUntil(
        [&] { return CountLike("---> Prot: Template could not be loaded: ", keeping) == 1; }));
    // Each said once; the template in force still closes what it blocks.
    AddWindow(test::FakeDesktop::Window(1, "chromium", "Chromium", "Alpha Page Title - Chromium"));
    ASSERT_TRUE(test::WaitUntil([&] { return Count(AlphaBlocked) >= 1; }));
    ASSERT_TRUE(WaitForPasses(5));
    EXPECT_EQ(CountLike("---> Prot: Template cannot be read (", keeping), 1u);
    EXPECT_EQ(CountLike("---> Prot: Template could not be loaded: ", keeping), 1u);
}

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
    EXPECT_EQ(m_controls, std::vector<int>{ControlSessionEnding});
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
