// The job list with real threads: limits, the queue, notifications, and
// what happens when the owner stops the jobs or goes away.
#include "console/network/JobList.h"
#include "TestTargets.h"
#include "console/network/JobNotificationQueue.h"
#include "console/network/RemoteFunctionsHelper.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>

namespace horalis {
namespace {

using namespace std::chrono_literals;
using test::BlockingTarget;
using test::WaitUntil;
// Short names for the notification kinds, so expected sequences of Seen() read on one line.
constexpr auto FINISHED = JobNotification::JOB_FINISHED;
constexpr auto STARTED = JobNotification::JOB_STARTED;
constexpr auto QUEUED = JobNotification::JOB_QUEUED;

// Builds options from a thread cap, one running cap per job type, and whether idle threads are
// kept. A cap of 0 means no limit. The cases in ALimitOfZeroIsNoLimit show that the second array
// entry limits Install.
TJobList::Options Limits(int maxThreads, std::array<int, JobTypeCount> maxRunning,
                         bool keepThreads = false) {
    TJobList::Options options;
    options.limits.maxThreads = maxThreads;
    options.limits.maxRunning = maxRunning;
    options.keepThreads = keepThreads;
    return options;
}

// A helper whose notifications the test drains itself, as a program without
// an event loop does.
class Owner {
public:
    explicit Owner(std::unique_ptr<TRemoteFunctionsHelper> helper) : m_helper(std::move(helper)) {
        // The listener is registered under this object's address. It checks that the sender is the
        // owned helper, then records each notification in the order it is delivered.
        m_helper->AddListener(this, [this](TRemoteFunctionsHelper& sender, JobNotification what) {
            EXPECT_EQ(&sender, m_helper.get());
            m_seen.push_back(what);
        });
    }
    TRemoteFunctionsHelper& Helper() { return *m_helper; }
    TJobList& Jobs() { return m_helper->JobList(); }
    // Drains until `count` notifications were seen in all.
    bool WaitForSeen(std::size_t count) {
        // Each round waits up to 100 ms for a posted notification and then drains it into the
        // listeners. The loop repeats until the total seen reaches count or WaitUntil gives up.
        return WaitUntil([&] {
            m_helper->WaitForNotification(100ms);
            m_helper->DrainNotifications();
            return m_seen.size() >= count;
        });
    }
    const std::vector<JobNotification>& Seen() const { return m_seen; }
    void Destroy() { m_helper.reset(); }

private:
    std::unique_ptr<TRemoteFunctionsHelper> m_helper;
    std::vector<JobNotification> m_seen;
};

// Target(true) is used where a job is expected to end on its abort query. Otherwise the job blocks
// until Release.
std::shared_ptr<BlockingTarget> Target(bool honoursAbort = false) {
    return std::make_shared<BlockingTarget>(honoursAbort);
}

TEST(JobList, InstallLimitOfOneFromTheTuningFileQueuesTheSecondUntilTheFirstFinishes) {
    test::TempFolder programFolder;
    // The helper reads its Install cap of 1 from this tuning file in the program folder, in place
    // of explicit options.
    test::WriteTextFile(programFolder.Path() / "TuneApp.ini", "[Specific]\nMax Install=1\n");
    Owner owner(std::make_unique<TRemoteFunctionsHelper>(programFolder.Path().string()));
    const auto first = Target(), second = Target(), check = Target();

    ASSERT_TRUE(owner.Jobs().AddJob(JobType::Install, first));
    ASSERT_TRUE(owner.Jobs().AddJob(JobType::Install, second));
    // The second Install job is queued by AddJob itself, before any thread has run.
    EXPECT_EQ(second->Status(), ComputerStatus::Queued);
    // Another type has its own limit.
    ASSERT_TRUE(owner.Jobs().AddJob(JobType::Communicate, check));
    // Expected order: first started, second queued, then the Communicate job started despite the
    // full Install slot.
    ASSERT_TRUE(owner.WaitForSeen(3));
    EXPECT_EQ(owner.Seen(), (std::vector{STARTED, QUEUED, STARTED}));
    ASSERT_TRUE(WaitUntil([&] { return first->Started() == 1 && check->Started() == 1; }));
    EXPECT_EQ(owner.Jobs().RunningOfType(JobType::Install), 1);
    EXPECT_EQ(owner.Jobs().RunningCount(), 2);
    EXPECT_EQ(second->Started(), 0);

    // Finishing the first job frees the only Install slot, so the queued second job starts, adding
    // FINISHED then STARTED.
    first->Release();
    ASSERT_TRUE(owner.WaitForSeen(5));
    EXPECT_EQ(owner.Seen(), (std::vector{STARTED, QUEUED, STARTED, FINISHED, STARTED}));
    ASSERT_TRUE(WaitUntil([&] { return second->Started() == 1; }));
    EXPECT_EQ(second->Status(), ComputerStatus::Busy);
    EXPECT_EQ(owner.Jobs().RunningOfType(JobType::Install), 1);

    second->Release();
    check->Release();
    // Seven in all: the earlier five, plus the finishes of the second job and the Communicate job.
    ASSERT_TRUE(owner.WaitForSeen(7));
    EXPECT_EQ(owner.Jobs().RunningCount(), 0);
    EXPECT_EQ(owner.Jobs().QueuedCount(), 0u);
    EXPECT_TRUE(owner.Helper().WaitForThreads(20s));
}

TEST(JobList, ALimitOfZeroIsNoLimit) {
    struct Case {
        const char* what;
        TJobList::Options options;
        int running; // of 5 install jobs
    };
    // "running" is how many of the five Install jobs start at once. The rest stay queued. With the
    // default options all five start.
    const Case cases[] = {
        {"no limit at all", Limits(0, {0, 0, 0, 0}), 5},
        {"no type limit, two threads", Limits(2, {30, 0, 30, 20}), 2},
        {"no thread limit, three installs", Limits(0, {30, 3, 30, 20}), 3},
        {"defaults", TJobList::Options{}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRemoteFunctionsHelper helper(c.options);
        std::vector<std::shared_ptr<BlockingTarget>> targets;
        for (int i = 0; i < 5; ++i) {
            targets.push_back(Target());
            ASSERT_TRUE(helper.JobList().AddJob(JobType::Install, targets.back()));
        }
        ASSERT_TRUE(WaitUntil([&] {
            int started = 0;
            for (const auto& t : targets)
                started += t->Started();
            return started == c.running;
        }));
        EXPECT_EQ(helper.JobList().RunningCount(), c.running);
        // Every job that did not start is counted as queued, so running plus queued is always 5.
        EXPECT_EQ(helper.JobList().QueuedCount(), static_cast<std::size_t>(5 - c.running));
        for (const auto& t : targets)
            t->Release();
        ASSERT_TRUE(WaitUntil([&] {
            int finished = 0;
            for (const auto& t : targets)
                finished += t->Finished();
            return finished == 5;
        }));
    }
}

TEST(JobList, ATargetThatIsQueuedOrBusyIsRefusedAndNothingIsPosted) {
    struct Case {
        const char* what;
        std::function<void(BlockingTarget&)> prepare;
    };
    // Each case makes the target look taken in one of three ways. AddJob must refuse it, post
    // nothing, keep its status and start no thread.
    const Case cases[] = {
        {"queued", [](BlockingTarget& t) { t.SetStatus(ComputerStatus::Queued); }},
        {"busy", [](BlockingTarget& t) { t.SetStatus(ComputerStatus::Busy); }},
        {"remote information busy", [](BlockingTarget& t) { t.PCInfo().SetBusy(true); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Owner owner(std::make_unique<TRemoteFunctionsHelper>(TJobList::Options{}));
        const auto target = Target();
        c.prepare(*target);
        const auto status = target->Status();
        EXPECT_FALSE(owner.Jobs().AddJob(JobType::Communicate, target));
        EXPECT_EQ(owner.Helper().DrainNotifications(), 0u);
        EXPECT_EQ(target->Status(), status);
        EXPECT_EQ(owner.Jobs().RunningCount(), 0);
        EXPECT_EQ(owner.Jobs().QueuedCount(), 0u);
        EXPECT_EQ(owner.Jobs().AliveThreads(), 0u);
    }
    TRemoteFunctionsHelper helper(TJobList::Options{});
    // A null target is refused the same way.
    EXPECT_FALSE(helper.JobList().AddJob(JobType::Communicate, nullptr));
    EXPECT_EQ(helper.DrainNotifications(), 0u);
}

TEST(JobList, ATargetWithAJobInTheQueueIsRefusedASecondOne) {
    // One thread: the Communicate job takes it and the Install job waits in the queue.
    Owner owner(std::make_unique<TRemoteFunctionsHelper>(Limits(1, {30, 20, 30, 20})));
    const auto running = Target(), waiting = Target();
    ASSERT_TRUE(owner.Jobs().AddJob(JobType::Communicate, running));
    ASSERT_TRUE(owner.Jobs().AddJob(JobType::Install, waiting));
    // A target that already has a job, queued or running, is refused a second one whatever its
    // type.
    EXPECT_FALSE(owner.Jobs().AddJob(JobType::Install, waiting));
    EXPECT_FALSE(owner.Jobs().AddJob(JobType::Communicate, running));
    ASSERT_TRUE(owner.WaitForSeen(2));
    // The refusals posted nothing. Only the STARTED and QUEUED of the two accepted jobs were seen,
    // so this drain finds nothing.
    EXPECT_EQ(owner.Helper().DrainNotifications(), 0u);
    EXPECT_EQ(owner.Jobs().QueuedCount(), 1u);
    running->Release();
    waiting->Release();
    ASSERT_TRUE(owner.WaitForSeen(5));
    // Five notifications: two earlier, then a finish, a start and a finish. The waiting target ran
    // only its one Install job.
    EXPECT_EQ(waiting->Types(), std::vector<JobType>{JobType::Install});
}

TEST(JobList, AStartedJobMarksItsTargetAndTheEndOfTheJobFreesIt) {
    struct Case {
        JobType type;
        ComputerOperation operation;
    };
    // Each job type maps to the operation shown while it runs. Refresh uses Connecting, the same
    // as Communicate.
    const Case cases[] = {
        {JobType::Communicate, ComputerOperation::Connecting},
        {JobType::Install, ComputerOperation::Installing},
        {JobType::Uninstall, ComputerOperation::Removing},
        {JobType::Refresh, ComputerOperation::Connecting},
    };
    Owner owner(std::make_unique<TRemoteFunctionsHelper>(TJobList::Options{}));
    for (const auto& c : cases) {
        SCOPED_TRACE(JobTypeName(c.type));
        const auto target = Target();
        ASSERT_TRUE(owner.Jobs().AddJob(c.type, target));
        ASSERT_TRUE(WaitUntil([&] { return target->Started() == 1; }));
        EXPECT_EQ(target->Status(), ComputerStatus::Busy);
        EXPECT_EQ(target->Operation(), c.operation);
        EXPECT_EQ(target->LastJobType(), c.type);
        EXPECT_TRUE(target->PCInfo().Busy());
        target->Release();
        // PCInfo turning not busy marks the end of the job. After it, status must be Online and
        // operation None.
        ASSERT_TRUE(WaitUntil([&] { return !target->PCInfo().Busy(); }));
        EXPECT_EQ(target->Status(), ComputerStatus::Online);
        EXPECT_EQ(target->Operation(), ComputerOperation::None);
        EXPECT_FALSE(target->AbortedAtTheEnd());
    }
}

TEST(JobList, KeptThreadsRunTheNextJobs) {
    // One kept thread. Each target is released before its job is added, so every job returns as
    // soon as it starts.
    Owner owner(std::make_unique<TRemoteFunctionsHelper>(Limits(1, {30, 20, 30, 20}, true)));
    std::vector<std::shared_ptr<BlockingTarget>> targets;
    for (int i = 0; i < 3; ++i) {
        targets.push_back(Target());
        targets.back()->Release();
        ASSERT_TRUE(owner.Jobs().AddJob(JobType::Refresh, targets.back()));
    }
    ASSERT_TRUE(owner.WaitForSeen(6));
    ASSERT_TRUE(WaitUntil([&] { return targets[2]->Finished() == 1; }));
    // All three jobs ran on the same thread, and no more than one thread ever existed.
    EXPECT_EQ(targets[0]->Threads(), targets[1]->Threads());
    EXPECT_EQ(targets[1]->Threads(), targets[2]->Threads());
    EXPECT_EQ(owner.Jobs().ThreadCount(), 1u);
    EXPECT_EQ(owner.Jobs().PeakThreads(), 1u);
    // The idle thread ends with the stop.
    EXPECT_TRUE(owner.Helper().StopAllJobs());
    EXPECT_EQ(owner.Jobs().AliveThreads(), 0u);
}

TEST(JobList, RemovePendingJobDropsTheQueuedJobOfThatTarget) {
    Owner owner(std::make_unique<TRemoteFunctionsHelper>(Limits(1, {30, 20, 30, 20})));
    const auto running = Target(), dropped = Target(), kept = Target();
    ASSERT_TRUE(owner.Jobs().AddJob(JobType::Communicate, running));
    ASSERT_TRUE(owner.Jobs().AddJob(JobType::Communicate, dropped));
    ASSERT_TRUE(owner.Jobs().AddJob(JobType::Communicate, kept));
    // Only a queued job can be removed. The second call finds nothing, and the running job is not
    // pending.
    EXPECT_TRUE(owner.Jobs().RemovePendingJob(*dropped));
    EXPECT_FALSE(owner.Jobs().RemovePendingJob(*dropped));
    EXPECT_FALSE(owner.Jobs().RemovePendingJob(*running));
    EXPECT_EQ(owner.Jobs().QueuedCount(), 1u);
    dropped->Release();
    kept->Release();
    running->Release();
    ASSERT_TRUE(WaitUntil([&] { return kept->Finished() == 1; }));
    EXPECT_TRUE(owner.Helper().WaitForThreads(20s) || owner.Jobs().AliveThreads() == 0);
    // The dropped job never starts, even though its target was released.
    EXPECT_EQ(dropped->Started(), 0);
}

TEST(JobList, ListenersHearInRegistrationOrderUnlessPausedAndMayLeaveWhileCalled) {
    TRemoteFunctionsHelper helper(TJobList::Options{});
    std::vector<std::string> calls;
    int first = 0, second = 0, third = 0;
    helper.AddListener(&first, [&](TRemoteFunctionsHelper&, JobNotification) {
        calls.push_back("first");
        // Removing a listener whose turn has not come yet keeps it from hearing the current
        // notification.
        helper.RemoveListener(&second); // leaves before its turn
    });
    helper.AddListener(
        &second, [&](TRemoteFunctionsHelper&, JobNotification) { calls.push_back("second"); });
    helper.AddListener(&third, [&](TRemoteFunctionsHelper& sender, JobNotification) {
        calls.push_back("third");
        // A listener may remove itself from inside its own call.
        sender.RemoveListener(&third); // leaves while called
    });
    const auto target = Target();
    ASSERT_TRUE(helper.JobList().AddJob(JobType::Communicate, target));
    ASSERT_TRUE(helper.WaitForNotification(20s));
    EXPECT_EQ(helper.DrainNotifications(), 1u); // JOB_STARTED; the job waits for its release
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "third"}));

    // While paused, DrainNotifications still takes the notification but calls no listener.
    helper.SetNotificationsPaused(true);
    target->Release();
    ASSERT_TRUE(WaitUntil([&] { return helper.WaitForNotification(100ms); }));
    EXPECT_EQ(helper.DrainNotifications(), 1u); // JOB_FINISHED, heard by nobody
    EXPECT_EQ(calls.size(), 2u);
}

TEST(JobList, AWakeUpIsCalledForEveryNotificationFromTheThreadThatPosts) {
    TRemoteFunctionsHelper helper(Limits(1, {30, 20, 30, 20}));
    std::mutex mutex;
    std::vector<std::thread::id> wakers;
    // The wake-up records the thread that posts each notification.
    helper.SetWakeUp([&] {
        std::lock_guard lock(mutex);
        wakers.push_back(std::this_thread::get_id());
    });
    const auto first = Target(), second = Target();
    ASSERT_TRUE(helper.JobList().AddJob(JobType::Communicate, first));
    ASSERT_TRUE(helper.JobList().AddJob(JobType::Communicate, second));
    first->Release();
    second->Release();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard lock(mutex);
        return wakers.size() == 5; // started, queued, finished, started, finished
    }));
    std::lock_guard lock(mutex);
    // AddJob posts STARTED and QUEUED from the test's own thread.
    EXPECT_EQ(wakers[0], std::this_thread::get_id());
    EXPECT_EQ(wakers[1], std::this_thread::get_id());
    EXPECT_EQ(wakers[2], first->Threads().at(0)); // the first job's thread finishes it
    EXPECT_EQ(wakers[3], first->Threads().at(0)); // and starts the next
    EXPECT_EQ(wakers[4], second->Threads().at(0));
}

TEST(JobList, AfterTheOwnerIsGoneNothingIsPostedAndNoQueuedJobStarts) {
    auto helper = std::make_unique<TRemoteFunctionsHelper>(Limits(1, {30, 20, 30, 20}));
    std::atomic<bool> gone{false};
    std::atomic<int> lateWakeUps{0}, lateCalls{0};
    helper->SetWakeUp([&] { lateWakeUps += gone ? 1 : 0; });
    helper->AddListener(
        &gone, [&](TRemoteFunctionsHelper&, JobNotification) { lateCalls += gone ? 1 : 0; });
    const auto running = Target(true), waiting = Target(true);
    ASSERT_TRUE(helper->JobList().AddJob(JobType::Communicate, running));
    ASSERT_TRUE(helper->JobList().AddJob(JobType::Communicate, waiting));
    // Both targets honour abort. With one thread, the second job stays queued.
    ASSERT_TRUE(WaitUntil([&] { return running->Started() == 1; }));

    // The running job learns from its abort query that it was ended.
    helper.reset();
    gone = true;
    // Checked without waiting: resetting the helper returns only after the running job has ended
    // through its abort query. gone is set after reset, so the counters count only calls made once
    // reset has returned.
    EXPECT_EQ(running->Finished(), 1);
    EXPECT_TRUE(running->AbortedAtTheEnd());
    EXPECT_FALSE(running->PCInfo().Busy());
    // Whatever was still on its way has had every chance to arrive.
    waiting->Release();
    EXPECT_EQ(waiting->Started(), 0);
    // The queued job is never started, and its target keeps the Queued status it was given.
    EXPECT_EQ(waiting->Status(), ComputerStatus::Queued);
    EXPECT_EQ(lateWakeUps, 0);
    EXPECT_EQ(lateCalls, 0);
}

TEST(JobList, AJobThatFinishesWhileTheListClosesPostsNothingAndStartsNothing) {
    const auto notifications = std::make_shared<TJobNotificationQueue>();
    // Built with its own notification queue, so the test reads what is posted through TakeAll
    // instead of through a helper.
    const auto jobs = TJobList::Create(Limits(1, {30, 20, 30, 20}), notifications);
    const auto running = Target(), waiting = Target();
    ASSERT_TRUE(jobs->AddJob(JobType::Communicate, running));
    ASSERT_TRUE(jobs->AddJob(JobType::Communicate, waiting));
    ASSERT_TRUE(WaitUntil([&] { return running->Started() == 1; }));
    EXPECT_EQ(notifications->TakeAll(), (std::vector{STARTED, QUEUED}));

    // Closing is set while the first job still runs and the second is still queued.
    jobs->SetClosing();
    running->Release();
    waiting->Release();
    // The job reports its end (its computer is free again) ...
    ASSERT_TRUE(WaitUntil([&] { return !running->PCInfo().Busy(); }));
    ASSERT_TRUE(jobs->WaitForThreads(20s));
    EXPECT_FALSE(running->AbortedAtTheEnd());
    // ... but nobody hears of it and the queue stays as it was.
    EXPECT_TRUE(notifications->TakeAll().empty());
    EXPECT_EQ(waiting->Started(), 0);
    EXPECT_EQ(jobs->QueuedCount(), 1u);
    // StopAllJobs still succeeds on the closed list, with one job left in its queue.
    EXPECT_TRUE(jobs->StopAllJobs());
}

TEST(JobList, AStopLeavesAStuckThreadRunningWithItsTargetKeptAlive) {
    const auto notifications = std::make_shared<TJobNotificationQueue>();
    const auto jobs = TJobList::Create(TJobList::Options{}, notifications);
    auto target = Target(false);
    const std::weak_ptr<BlockingTarget> watch = target;
    ASSERT_TRUE(jobs->AddJob(JobType::Install, target));
    ASSERT_TRUE(WaitUntil([&] { return target->Started() == 1; }));

    // The 50 ms stop gives up on the blocked thread and returns false. The list no longer counts
    // it among its threads or running jobs, but the thread is still alive.
    EXPECT_FALSE(jobs->StopAllJobs(50ms));
    EXPECT_EQ(jobs->AliveThreads(), 1u);
    EXPECT_EQ(jobs->ThreadCount(), 0u);
    EXPECT_EQ(jobs->RunningCount(), 0);
    notifications->TakeAll();
    // The list lets go of the target; its job's thread still holds it.
    const auto raw = target.get();
    target.reset();
    // The job's thread still holds a shared reference, so the target outlives the test's own
    // reference.
    ASSERT_FALSE(watch.expired());

    raw->Release();
    EXPECT_TRUE(jobs->WaitForThreads(20s));
    // Once released, the thread ends and drops the last reference to the target.
    EXPECT_TRUE(watch.expired());
    // A stopped job reports nothing.
    EXPECT_TRUE(notifications->TakeAll().empty());
}

TEST(JobList, AddJobAfterClosingIsRefused) {
    TRemoteFunctionsHelper helper(TJobList::Options{});
    helper.JobList().SetClosing();
    const auto target = Target();
    // After SetClosing, AddJob refuses even a fresh target, which keeps its initial Offline status
    // and posts nothing.
    EXPECT_FALSE(helper.JobList().AddJob(JobType::Communicate, target));
    EXPECT_EQ(target->Status(), ComputerStatus::Offline);
    EXPECT_EQ(helper.DrainNotifications(), 0u);
}

} // namespace
} // namespace horalis
