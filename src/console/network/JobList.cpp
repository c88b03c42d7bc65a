/*
 * Runs remote jobs on a pool of TNetGetServerInfoThread objects, with a queue for the jobs the
 * limits hold back. AddJob and StartNextPending both go through TypeHasRoom, AcquireThread and
 * StartJob under m_mutex. A thread reports back through JobFinished, which frees its counts and
 * tries the next waiting job. Finished threads sit in m_finished until ReapFinishedThreads or a
 * stop joins them from the owner's thread, and notifications are posted only after the lock is
 * left.
 */
#include "console/network/JobList.h"

#include "console/network/JobNotificationQueue.h"
#include "console/network/JobTarget.h"
#include "console/network/JobThreadTally.h"
#include "console/network/NetGetServerInfoThread.h"

#include <algorithm>
#include <system_error>

namespace horalis {
namespace {

// The enum value is used directly as the index into the per-type arrays.
std::size_t IndexOf(JobType type) {
    return static_cast<std::size_t>(type);
}

// Communicate, Refresh and any other type show as Connecting.
ComputerOperation OperationOf(JobType type) {
    switch (type) {
    case JobType::Install:
        return ComputerOperation::Installing;
    case JobType::Uninstall:
        return ComputerOperation::Removing;
    default:
        return ComputerOperation::Connecting;
    }
}

// Only these types get an early version query while they wait in the queue.
bool AsksTheAgentFirst(JobType type) {
    return type == JobType::Communicate || type == JobType::Refresh;
}

} // namespace

std::shared_ptr<TJobList> TJobList::Create(Options options,
                                           std::shared_ptr<TJobNotificationQueue> notifications) {
    // Plain new because the constructor is private. The list must live in a shared_ptr for
    // weak_from_this in AcquireThread to work.
    return std::shared_ptr<TJobList>(new TJobList(options, std::move(notifications)));
}

TJobList::TJobList(Options options, std::shared_ptr<TJobNotificationQueue> notifications)
    : m_options(options), m_notifications(std::move(notifications)),
      m_tally(std::make_shared<TJobThreadTally>()) {}

TJobList::~TJobList() {
    // Normally StopAllJobs ran already and this finds nothing. It may run
    // on a job thread that held the last hold on the list.
    for (auto* threads : {&m_threads, &m_finished}) {
        // Each thread is detached, told to end and joined or let go, with no deadline to wait for.
        for (const auto& thread : *threads) {
            thread->Detach();
            thread->Terminate();
            thread->JoinOrLetGo();
        }
    }
}

bool TJobList::AddJob(JobType type, const std::shared_ptr<TJobTarget>& target) {
    // Unlocked early exit. m_closing is read again under the lock, since SetClosing may run in
    // between.
    if (!target || m_closing)
        return false;
    // Reaping joins threads, so it runs before the lock is taken.
    ReapFinishedThreads();
    bool started = false;
    {
        std::lock_guard lock(m_mutex);
        // A PC that is already busy or already queued does not get a second job.
        if (m_closing || target->PCInfo().Busy() || target->Status() == ComputerStatus::Queued ||
            target->Status() == ComputerStatus::Busy)
            return false;
        if (TypeHasRoom(type)) {
            if (const auto thread = AcquireThread()) {
                StartJob(target, *thread, type);
                started = true;
            }
        }
        // With no room for the type or no thread to be had, the job waits in the queue and its
        // target shows Queued.
        if (!started) {
            target->SetStatus(ComputerStatus::Queued);
            m_queue.push_back({type, target});
        }
    }
    // Outside the lock: the first query opens the hub and learns this PC's
    // names. Should the job start meanwhile, it asks for itself and this
    // result is left for a later job while it is fresh.
    if (!started && m_options.startEarly && AsksTheAgentFirst(type))
        target->PCInfo().StartEarlyVersionQuery();
    Post(started ? JobNotification::JOB_STARTED : JobNotification::JOB_QUEUED);
    return true;
}

bool TJobList::RemovePendingJob(const TJobTarget& target) {
    std::lock_guard lock(m_mutex);
    // Searching from the back makes the most recently queued job of this target the one dropped.
    const auto found = std::find_if(m_queue.rbegin(), m_queue.rend(), [&](const QueuedJob& job) {
        return job.target.get() == &target;
    });
    if (found == m_queue.rend())
        return false;
    found->target->PCInfo().DropEarlyQuery();
    // std::next(found).base() is the forward iterator to the element the reverse iterator points
    // at.
    m_queue.erase(std::next(found).base());
    return true;
}

bool TJobList::StopAllJobs(std::chrono::milliseconds limit) {
    std::vector<std::shared_ptr<TNetGetServerInfoThread>> threads;
    std::vector<std::shared_ptr<TNetGetServerInfoThread>> finished;
    std::deque<QueuedJob> queue;
    {
        std::lock_guard lock(m_mutex);
        // Swapping under the lock empties the list at once. A JobFinished from a stopped thread
        // then no longer finds its thread and returns early.
        threads.swap(m_threads);
        finished.swap(m_finished);
        queue.swap(m_queue);
        // Counters restart at zero, since every running job has been let go.
        m_runningCount = 0;
        m_runningPerType.fill(0);
    }
    // Every thread is told to end before any is waited for, and all waits share one deadline
    // instead of `limit` for each thread.
    for (const auto& thread : threads) {
        thread->Detach();
        thread->Terminate();
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool allEnded = true;
    for (auto* list : {&threads, &finished}) {
        for (const auto& thread : *list) {
            // A thread that is itself running this stop is not waited for, since it would be
            // waiting for its own end.
            if (!thread->IsCallingThread() && !thread->WaitForEnd(deadline))
                allEnded = false;
            thread->JoinOrLetGo();
        }
    }
    // Queued targets lose their early queries but keep Status Queued.
    for (const auto& job : queue)
        job.target->PCInfo().DropEarlyQuery();
    return allEnded;
}

void TJobList::JobFinished(TNetGetServerInfoThread& thread) {
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_threads.begin(), m_threads.end(),
                                     [&](const auto& t) { return t.get() == &thread; });
        if (it == m_threads.end())
            return; // let go by a stop meanwhile
        // Counts and the PC's busy flag are cleared under the same lock that AddJob checks them
        // with.
        --m_runningCount;
        --m_runningPerType[IndexOf(thread.Type())];
        if (const auto target = thread.Target())
            target->PCInfo().SetBusy(false);
        thread.Release();
        // With kept threads, the thread stays in m_threads as idle for AcquireThread to reuse.
        // Otherwise it moves to m_finished and waits to be joined, because a job thread cannot
        // join itself.
        if (!m_options.keepThreads) {
            m_finished.push_back(*it);
            m_threads.erase(it);
        }
    }
    if (m_closing)
        return;
    Post(JobNotification::JOB_FINISHED);
    // The slot just freed may start a waiting job.
    StartNextPending();
}

void TJobList::StartNextPending() {
    if (m_closing)
        return;
    bool started = false;
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return;
        // Starts the first waiting job whose type has room, which need not be the first in the
        // queue. With Install at its limit, a later Communicate job starts ahead of a waiting
        // Install.
        const auto next =
            std::find_if(m_queue.begin(), m_queue.end(),
                         [this](const QueuedJob& job) { return TypeHasRoom(job.type); });
        if (next == m_queue.end())
            return;
        // Without a thread, the job stays queued until another job finishes.
        if (const auto thread = AcquireThread()) {
            StartJob(next->target, *thread, next->type);
            m_queue.erase(next);
            started = true;
        }
    }
    if (started)
        Post(JobNotification::JOB_STARTED);
}

void TJobList::SetClosing() {
    // Under the lock: once this returns, no queued job can start.
    std::lock_guard lock(m_mutex);
    m_closing = true;
}

// Goes through the tally, so it also sees threads that a stop let go of.
bool TJobList::WaitForThreads(std::chrono::milliseconds limit) {
    return m_tally->WaitForNone(limit);
}

void TJobList::ReapFinishedThreads() {
    std::vector<std::shared_ptr<TNetGetServerInfoThread>> ended;
    {
        std::lock_guard lock(m_mutex);
        const auto split =
            std::stable_partition(m_finished.begin(), m_finished.end(), [](const auto& thread) {
                // Threads still running stay, and so does the calling thread, which cannot join
                // itself.
                return !thread->Ended() || thread->IsCallingThread();
            });
        ended.assign(std::make_move_iterator(split), std::make_move_iterator(m_finished.end()));
        m_finished.erase(split, m_finished.end());
    }
    for (const auto& thread : ended)
        thread->JoinOrLetGo();
}

int TJobList::RunningCount() const {
    std::lock_guard lock(m_mutex);
    return m_runningCount;
}

int TJobList::RunningOfType(JobType type) const {
    std::lock_guard lock(m_mutex);
    return m_runningPerType[IndexOf(type)];
}

std::size_t TJobList::QueuedCount() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

std::size_t TJobList::ThreadCount() const {
    std::lock_guard lock(m_mutex);
    return m_threads.size();
}

std::size_t TJobList::AliveThreads() const {
    return m_tally->Alive();
}

std::size_t TJobList::PeakThreads() const {
    return m_tally->Peak();
}

// A limit of 0 means no limit. With Install's default of 20 and 20 running, there is no room.
bool TJobList::TypeHasRoom(JobType type) const {
    const int limit = m_options.limits.MaxRunning(type);
    return limit == 0 || m_runningPerType[IndexOf(type)] < limit;
}

std::shared_ptr<TNetGetServerInfoThread> TJobList::AcquireThread() {
    const int maxThreads = m_options.limits.maxThreads;
    // m_threads holds only threads in use plus kept idle ones; finished threads moved to
    // m_finished do not count toward maxThreads.
    if (maxThreads != 0 && m_threads.size() >= static_cast<std::size_t>(maxThreads)) {
        if (!m_options.keepThreads)
            return nullptr;
        // With kept threads, a full pool can still take a job through an idle thread.
        const auto idle = std::find_if(m_threads.begin(), m_threads.end(),
                                       [](const auto& thread) { return thread->Idle(); });
        return idle == m_threads.end() ? nullptr : *idle;
    }
    try {
        auto thread =
            TNetGetServerInfoThread::Create(weak_from_this(), m_tally, m_options.keepThreads);
        m_threads.push_back(thread);
        return thread;
    } catch (const std::system_error&) {
        // No thread to be had now: the job waits for one that ends.
        return nullptr;
    }
}

void TJobList::StartJob(const std::shared_ptr<TJobTarget>& target, TNetGetServerInfoThread& thread,
                        JobType type) {
    // Target state is set before the thread is handed the job, so the target already reads Busy
    // when the job runs.
    target->SetStatus(ComputerStatus::Busy);
    target->PCInfo().SetBusy(true);
    target->SetLastJobType(type);
    target->SetOperation(OperationOf(type));
    ++m_runningPerType[IndexOf(type)];
    ++m_runningCount;
    thread.Assign(target, type);
}

// m_closing is checked again here, since the list may start closing after a caller's own check.
void TJobList::Post(JobNotification notification) {
    if (!m_closing && m_notifications)
        m_notifications->Post(notification);
}

} // namespace horalis
