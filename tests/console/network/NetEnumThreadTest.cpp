/*
 * Tests TNetEnumThread, which runs a network scan on its own thread through replaceable enumerator
 * slots. Each progress item and found computer reaches handlers only when the owner drains its
 * notifications. ScriptedEnumerator stands in for an enumerator and logs the go-on answer each
 * callback gave the scan thread, while the fixture's handlers log what reached the owner, so every
 * case checks both sides. Cancellation comes from a shared flag, Terminate or destroying the
 * thread object, and a table checks which slot each scan style picks.
 */
#include "console/network/NetEnumThread.h"

#include "console/data/MPManager.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace horalis {
namespace {

using namespace std::chrono_literals;

// An enumerator that reports a fixed list (progress, then found, per item)
// and records what the scan answered it. Shared, so it outlives the thread
// object in the tests that destroy it mid-scan.
struct ScriptedEnumerator {
    std::vector<std::string> items;
    // Guards answers and returned, which the scan thread writes while the test thread reads them.
    std::mutex mutex;
    std::vector<std::string> answers; // "P:item=1", "F:item=0"
    bool returned = false;

    void Run(const EnumProgress& progress, const EnumFound& found) {
        for (const std::string& item : items) {
            // Each item is reported as progress and then as found, and the loop stops at the first
            // false answer.
            const bool goOnAfterProgress = progress(item);
            Record("P:" + item, goOnAfterProgress);
            if (!goOnAfterProgress)
                break;
            const bool goOnAfterFind = found(item, "addr-" + item);
            Record("F:" + item, goOnAfterFind);
            if (!goOnAfterFind)
                break;
        }
        // returned is set only after the loop, so Returned() shows that the scan thread got back
        // out of the enumerator.
        std::lock_guard lock(mutex);
        returned = true;
    }
    void Record(const std::string& what, bool answer) {
        std::lock_guard lock(mutex);
        answers.push_back(what + "=" + (answer ? "1" : "0"));
    }
    std::vector<std::string> Answers() {
        std::lock_guard lock(mutex);
        return answers;
    }
    bool Returned() {
        std::lock_guard lock(mutex);
        return returned;
    }
};

// Drains as the owner's thread would until the scan thread has ended and
// nothing is left.
bool DrainUntilEnded(TNetEnumThread& thread) {
    return test::WaitUntil([&] {
        thread.WaitForNotification(50ms);
        // Ended is read before draining, so the loop stops only on a pass that had already seen
        // the thread ended and still drained nothing, Finished included.
        const bool ended = thread.Ended();
        return thread.DrainNotifications() == 0 && ended;
    });
}

class NetEnumThreadTest : public ::testing::Test {
protected:
    // A computer scan over an IP range served by `script`, with handlers
    // that write what reached the owner into m_delivered.
    std::unique_ptr<TNetEnumThread> ComputerScan(std::shared_ptr<ScriptedEnumerator> script) {
        TNetScanSettings settings;
        // Style 1 picks the IP-range enumerator, as the style table below shows, so EnumIPRange is
        // the only slot this scan calls.
        settings.scanStyle = 1;
        auto thread = std::make_unique<TNetEnumThread>(settings, m_cancelled);
        // The lambda holds its own shared_ptr to the script, keeping it alive for the scan thread
        // even after a test destroys the thread object.
        thread->EnumIPRange = [script](const std::string&, const std::string&,
                                       const EnumProgress& progress,
                                       const EnumFound& found) { script->Run(progress, found); };
        thread->OnProgress = [this](const std::string& item) {
            m_delivered.push_back("P:" + item);
        };
        thread->OnComputerFound = [this](const std::string& name, const std::string& address) {
            m_delivered.push_back("F:" + name + "/" + address);
            // Answering true lets the scan go on to the next item.
            return true;
        };
        thread->OnFinished = [this](TNetEnumThread&) { m_delivered.push_back("Finished"); };
        return thread;
    }

    std::atomic<bool> m_cancelled{false};
    std::vector<std::string> m_delivered;
};

TEST_F(NetEnumThreadTest, HandOverAndCancellationOrder) {
    struct Case {
        const char* name;
        // Set on the owner's thread when this event is delivered.
        std::string cancelAt;
        // The found handler answers false for this item.
        std::string refuse;
        std::vector<std::string> delivered;
        std::vector<std::string> answers;
    };
    const std::vector<Case> cases = {
        {"everything reaches the owner in order",
         "",
         "",
         {"P:a", "F:a/addr-a", "P:b", "F:b/addr-b", "Finished"},
         {"P:a=1", "F:a=1", "P:b=1", "F:b=1"}},
        // The progress of b was queued before the cancel; its find is not
        // delivered and answers false.
        {"cancel before a find",
         "P:b",
         "",
         {"P:a", "F:a/addr-a", "P:b", "Finished"},
         {"P:a=1", "F:a=1", "P:b=1", "F:b=0"}},
        // The handler ran and said yes, but the scan was cancelled meanwhile.
        {"cancel after a find",
         "F:a/addr-a",
         "",
         {"P:a", "F:a/addr-a", "Finished"},
         {"P:a=1", "F:a=0"}},
        {"a found handler answers false",
         "",
         "a",
         {"P:a", "F:a/addr-a", "Finished"},
         {"P:a=1", "F:a=0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_cancelled = false;
        m_delivered.clear();
        auto script = std::make_shared<ScriptedEnumerator>();
        script->items = {"a", "b"};
        auto thread = ComputerScan(script);
        // Each case replaces the handlers so the flag is set from inside a delivery, on the
        // owner's thread, at the chosen event. refuse makes the found handler answer false for
        // that name.
        thread->OnProgress = [&](const std::string& item) {
            m_delivered.push_back("P:" + item);
            if (m_delivered.back() == c.cancelAt)
                m_cancelled = true;
        };
        thread->OnComputerFound = [&](const std::string& name, const std::string& address) {
            m_delivered.push_back("F:" + name + "/" + address);
            if (m_delivered.back() == c.cancelAt)
                m_cancelled = true;
            return name != c.refuse;
        };
        std::atomic<int> wakeUps{0};
        thread->SetWakeUp([&] { ++wakeUps; });
        thread->Start();
        ASSERT_TRUE(DrainUntilEnded(*thread));
        EXPECT_EQ(m_delivered, c.delivered);
        EXPECT_EQ(script->Answers(), c.answers);
        // The wake-up hook must have fired at least once per delivered event, Finished included.
        EXPECT_GE(wakeUps.load(), static_cast<int>(c.delivered.size()));
    }
}

TEST_F(NetEnumThreadTest, CancelledBeforeTheFirstProgressDeliversOnlyTheEnd) {
    auto script = std::make_shared<ScriptedEnumerator>();
    script->items = {"a"};
    auto thread = ComputerScan(script);
    // With the flag set before Start, the first progress call answers false and is not delivered,
    // yet OnFinished still is.
    m_cancelled = true;
    thread->Start();
    ASSERT_TRUE(DrainUntilEnded(*thread));
    EXPECT_EQ(m_delivered, std::vector<std::string>({"Finished"}));
    EXPECT_EQ(script->Answers(), std::vector<std::string>({"P:a=0"}));
}

TEST_F(NetEnumThreadTest, OwnerGoneWhileAFindWaitsStopsTheScan) {
    auto script = std::make_shared<ScriptedEnumerator>();
    script->items = {"a", "b"};
    auto thread = ComputerScan(script);
    thread->Start();
    // The progress of a, then its find: the scan thread now waits for the
    // owner, who never drains.
    ASSERT_TRUE(test::WaitUntil([&] { return script->Answers().size() == 1; }));
    // Progress is answered without waiting for the owner, but the find for a waits for a drain
    // that never comes. Destroying the thread object ends that wait with false, and the enumerator
    // has already returned when reset comes back.
    thread.reset();
    EXPECT_TRUE(script->Returned());
    EXPECT_EQ(script->Answers(), std::vector<std::string>({"P:a=1", "F:a=0"}));
    // Nothing was drained, so no handler ran, not even OnFinished.
    EXPECT_TRUE(m_delivered.empty());
}

TEST_F(NetEnumThreadTest, DialogCloseCancelsThenTerminatesAndNothingMoreArrives) {
    auto script = std::make_shared<ScriptedEnumerator>();
    script->items = {"a", "b"};
    auto thread = ComputerScan(script);
    thread->Start();
    ASSERT_TRUE(test::WaitUntil([&] { return script->Answers().size() == 1; }));
    // The dialog closes: the flag first, then the thread is terminated; the
    // owner goes on draining.
    m_cancelled = true;
    // After Terminate, draining delivers nothing. The already queued progress of a is dropped and
    // OnFinished is not called, unlike a cancel alone.
    thread->Terminate();
    ASSERT_TRUE(DrainUntilEnded(*thread));
    EXPECT_TRUE(m_delivered.empty());
    EXPECT_EQ(script->Answers(), std::vector<std::string>({"P:a=1", "F:a=0"}));
}

TEST_F(NetEnumThreadTest, TerminatedBeforeStartRunsNothing) {
    auto script = std::make_shared<ScriptedEnumerator>();
    script->items = {"a"};
    auto thread = ComputerScan(script);
    // With Terminate before Start, the enumerator is never called, yet the thread still reports
    // Ended so the drain loop can stop.
    thread->Terminate();
    thread->Start();
    ASSERT_TRUE(DrainUntilEnded(*thread));
    EXPECT_TRUE(m_delivered.empty());
    EXPECT_TRUE(script->Answers().empty());
}

TEST_F(NetEnumThreadTest, ScanStyleChoosesTheEnumerator) {
    struct Case {
        int style;
        bool users;
        bool localOnly;
        bool directoryAvailable;
        std::string adRoot;
        std::string expected; // which enumerator ran, with its argument
    };
    const std::vector<Case> cases = {
        {0, false, false, false, "", "dir-computers LDAP://DC=example,DC=test"},
        {0, false, false, false, "LDAP://ou=pcs,dc=x", "dir-computers LDAP://ou=pcs,dc=x"},
        {0, false, false, false, "ou=pcs,dc=x", "dir-computers LDAP://DC=example,DC=test"},
        {1, false, false, false, "", "ip-range 10.0.0.1-10.0.0.9"},
        {2, false, false, false, "", "neighbourhood"},
        {3, false, false, false, "", ""},
        {0, true, false, false, "", "dir-users LDAP://DC=example,DC=test"},
        {0, true, true, false, "", "net-users "},
        {1, true, false, true, "", "dir-users LDAP://DC=example,DC=test"},
        {1, true, true, true, "", "net-users "},
        {1, true, false, false, "", "net-users \\\\DC1"},
        {2, true, false, true, "", "net-users \\\\DC1"},
        {2, true, true, true, "", "net-users "},
        {-1, true, false, false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.style) + (c.users ? " users" : " pcs") +
                     (c.localOnly ? " local" : "") + " root '" + c.adRoot + "'");
        TNetScanSettings settings{c.style, "10.0.0.1", "10.0.0.9", c.adRoot, true};
        TNetEnumThread thread(settings, m_cancelled);
        thread.EnumerateUsers = c.users;
        thread.LocalAccountsOnly = c.localOnly;
        std::mutex mutex;
        std::vector<std::string> ran;
        const auto note = [&](const std::string& what) {
            std::lock_guard lock(mutex);
            ran.push_back(what);
        };
        // Every slot is replaced by a recorder, so ran names the one enumerator chosen and its
        // argument. The literal "\\\\DC1" is the text \\DC1.
        thread.DefaultNamingContext = [] { return std::string("DC=example,DC=test"); };
        thread.DirectoryAvailable = [&] { return c.directoryAvailable; };
        thread.GetPrimaryDCName = [] { return std::string("\\\\DC1"); };
        thread.EnumDirectoryComputers = [&](const std::string& root, auto&, auto&) {
            note("dir-computers " + root);
        };
        thread.EnumDirectoryUsers = [&](const std::string& root, auto&, auto&) {
            note("dir-users " + root);
        };
        thread.EnumIPRange = [&](const std::string& first, const std::string& last, auto&, auto&) {
            note("ip-range " + first + "-" + last);
        };
        thread.EnumNetworkNeighbourhood = [&](auto&, auto&) { note("neighbourhood"); };
        thread.EnumNetUsers = [&](const std::string& server, auto&, auto&) {
            note("net-users " + server);
        };
        bool finished = false;
        thread.OnFinished = [&](TNetEnumThread&) { finished = true; };
        thread.Start();
        ASSERT_TRUE(DrainUntilEnded(thread));
        // OnFinished is delivered even when no enumerator ran, as for style 3 and style -1.
        EXPECT_TRUE(finished);
        std::lock_guard lock(mutex);
        EXPECT_EQ(ran, c.expected.empty() ? std::vector<std::string>{}
                                          : std::vector<std::string>{c.expected});
    }
}

TEST_F(NetEnumThreadTest, EmptyDirectorySlotsFindNothingAndRootHasNoContext) {
    TNetEnumThread thread(TNetScanSettings{}, m_cancelled);
    EXPECT_EQ(thread.DirectoryRoot(), "LDAP://");
    bool finished = false;
    thread.OnFinished = [&](TNetEnumThread&) { finished = true; };
    thread.OnComputerFound = [&](const std::string&, const std::string&) {
        ADD_FAILURE() << "nothing can be found";
        return true;
    };
    // No enumerator slot is assigned, so the scan finds nothing and still finishes.
    thread.Start();
    ASSERT_TRUE(DrainUntilEnded(thread));
    EXPECT_TRUE(finished);
}

TEST_F(NetEnumThreadTest, TakesSettingsAndCancelFlagFromTheConsoleManager) {
    test::TempFolder folder("net-enum-manager");
    TMPManager::Places places;
    places.dataFolder = folder.Path().string();
    places.programFolder = folder.Path().string();
    TMPManager manager(places);
    manager.Settings().SetScanStyle(1);
    manager.Settings().SetIPStart("10.1.2.3");
    manager.Settings().SetIPEnd("10.1.2.4");
    // Built from the manager, the thread takes the scan style and IP range from its settings and
    // watches manager.ScanCancelled as its cancel flag.
    TNetEnumThread thread(manager);
    std::string range;
    thread.EnumIPRange = [&](const std::string& first, const std::string& last,
                             const EnumProgress& progress, const EnumFound&) {
        range = first + "-" + last;
        manager.ScanCancelled = true;
        // This progress comes after the manager's flag is set, so it must never be delivered;
        // OnProgress records a failure if it is.
        progress("after the cancel");
    };
    thread.OnProgress = [&](const std::string& item) { ADD_FAILURE() << item; };
    thread.Start();
    ASSERT_TRUE(DrainUntilEnded(thread));
    EXPECT_EQ(range, "10.1.2.3-10.1.2.4");
}

} // namespace
} // namespace horalis
