#pragma once

#include "console/network/JobTypes.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace horalis {

class TJobList;
class TJobTarget;
class TJobThreadTally;

// The thread of one job: it runs the target's operation for the job type and
// reports back to its job list. Created waiting; Assign starts the job.
// With KeepThreads it then waits for the next job, else it ends. The
// running thread holds this object, its target and (while it reports) its
// list, so none of them goes away under it.
class TNetGetServerInfoThread : public std::enable_shared_from_this<TNetGetServerInfoThread> {
public:
    // Starts the thread; raises std::system_error when the system has no
    // thread to give.
    static std::shared_ptr<TNetGetServerInfoThread>
    Create(std::weak_ptr<TJobList> list, std::shared_ptr<TJobThreadTally> tally, bool keepThreads);
    // The thread must have been joined or let go (JoinOrLetGo) first,
    // unless this runs on the thread itself.
    ~TNetGetServerInfoThread();
    TNetGetServerInfoThread(const TNetGetServerInfoThread&) = delete;
    TNetGetServerInfoThread& operator=(const TNetGetServerInfoThread&) = delete;

    // Hands over a job; the thread starts it at once.
    void Assign(std::shared_ptr<TJobTarget> target, JobType type);
    // Forgets the job after it was reported finished (the thread keeps its
    // own hold until it is done with it).
    void Release();
    std::shared_ptr<TJobTarget> Target() const;
    JobType Type() const;
    // Waiting for a job (KeepThreads).
    bool Idle() const;

    // Ends the thread: the job's abort query answers true from now on, an
    // agent query it waits for ends at once, and it reports nothing.
    void Terminate();
    bool Terminated() const;
    // From its job list: it will not report to it.
    void Detach();

    // True when the thread has ended its work by `deadline`.
    bool WaitForEnd(std::chrono::steady_clock::time_point deadline) const;
    bool Ended() const;
    bool IsCallingThread() const;
    // Joins a thread that has ended; lets go of one that has not (it ends
    // by itself later, counted by the tally) or of the calling thread.
    void JoinOrLetGo();

private:
    TNetGetServerInfoThread(std::weak_ptr<TJobList> list, std::shared_ptr<TJobThreadTally> tally,
                            bool keepThreads);
    void Body(std::shared_ptr<TNetGetServerInfoThread> self);
    void RunJob(TJobTarget& target, JobType type);

    const bool m_keepThreads;
    const std::shared_ptr<TJobThreadTally> m_tally;
    std::thread m_thread; // joined or let go by the list's owner

    mutable std::mutex m_mutex; // guards what follows
    mutable std::condition_variable m_changed;
    std::weak_ptr<TJobList> m_list;
    std::shared_ptr<TJobTarget> m_target;
    JobType m_type = JobType::Communicate;
    bool m_terminated = false;
    bool m_ended = false;
};

} // namespace horalis
