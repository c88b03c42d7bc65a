#pragma once

#include "console/network/JobLimits.h"
#include "console/network/JobTypes.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace horalis {

class TJobNotificationQueue;
class TJobTarget;
class TJobThreadTally;
class TNetGetServerInfoThread;

// The queue and thread pool of remote work: a job starts at once when the
// limits allow, else it waits in the queue, and each finished job starts
// the first waiting one whose type has room. Jobs, queue and counters are
// guarded by one lock; notifications are posted after it is left, never
// once the list is closing.
//
// Owned by shared_ptr (its threads report back through a weak one).
// AddJob, RemovePendingJob, StopAllJobs and SetClosing come from the
// owner's thread; JobFinished from job threads.
class TJobList : public std::enable_shared_from_this<TJobList> {
public:
    struct Options {
        TJobLimits limits;
        // Keep a finished thread waiting for the next job (the console
        // does not: every job gets a thread that ends with it).
        bool keepThreads = false;
        // Send the version query of a queued status check or refresh at
        // once, for the job to pick up when it runs (see
        // TRemotePCInfo::StartEarlyVersionQuery).
        bool startEarly = true;
    };
    // What a stop gives a thread to end, including its agent query.
    static constexpr std::chrono::milliseconds DefaultStopLimit{3000};

    static std::shared_ptr<TJobList> Create(Options options,
                                            std::shared_ptr<TJobNotificationQueue> notifications);
    // Ends the threads that are left as StopAllJobs does, without waiting.
    ~TJobList();
    TJobList(const TJobList&) = delete;
    TJobList& operator=(const TJobList&) = delete;

    // Starts or queues the job; false, and nothing happens, for no target,
    // a target that is queued or busy (or whose PCInfo is busy), or a
    // closing list.
    bool AddJob(JobType type, const std::shared_ptr<TJobTarget>& target);
    // Drops the target's queued job, searching from the end; true when one
    // was dropped.
    bool RemovePendingJob(const TJobTarget& target);
    // Ends every job: running jobs are told to end (their abort query
    // answers true, agent queries end at once) and waited for up to
    // `limit`; the queue is dropped (its targets keep Status queued). True
    // when every thread ended in time; a thread that did not is left to end
    // by itself, holding what it uses, and WaitForThreads tells when it has.
    bool StopAllJobs(std::chrono::milliseconds limit = DefaultStopLimit);
    // From a job thread after its job.
    void JobFinished(TNetGetServerInfoThread& thread);

    // Set by the owner as it goes: no notifications and no new starts.
    void SetClosing();
    bool Closing() const { return m_closing; }

    // True when no job thread of this list is alive any more, including
    // those a stop left behind.
    bool WaitForThreads(std::chrono::milliseconds limit);
    // Joins the threads that have ended. The owner's thread calls it now
    // and then (AddJob does).
    void ReapFinishedThreads();

    const Options& ListOptions() const { return m_options; }
    bool KeepThreads() const { return m_options.keepThreads; }
    int RunningCount() const;
    int RunningOfType(JobType type) const;
    std::size_t QueuedCount() const;
    // Threads that belong to the list now (busy, or idle when kept).
    std::size_t ThreadCount() const;
    // Job threads alive now, and the most that were alive at once.
    std::size_t AliveThreads() const;
    std::size_t PeakThreads() const;

private:
    struct QueuedJob {
        JobType type;
        std::shared_ptr<TJobTarget> target;
    };

    TJobList(Options options, std::shared_ptr<TJobNotificationQueue> notifications);

    // The helpers below run under m_mutex.
    bool TypeHasRoom(JobType type) const;
    std::shared_ptr<TNetGetServerInfoThread> AcquireThread();
    void StartJob(const std::shared_ptr<TJobTarget>& target, TNetGetServerInfoThread& thread,
                  JobType type);

    void StartNextPending();
    void Post(JobNotification notification);

    const Options m_options;
    const std::shared_ptr<TJobNotificationQueue> m_notifications;
    const std::shared_ptr<TJobThreadTally> m_tally;
    std::atomic<bool> m_closing{false};

    mutable std::mutex m_mutex; // guards what follows
    std::vector<std::shared_ptr<TNetGetServerInfoThread>> m_threads;
    // Threads whose job is over, to be joined from the owner's thread.
    std::vector<std::shared_ptr<TNetGetServerInfoThread>> m_finished;
    std::deque<QueuedJob> m_queue;
    int m_runningCount = 0;
    std::array<int, JobTypeCount> m_runningPerType{};
};

} // namespace horalis
