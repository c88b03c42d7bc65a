#include "console/network/NetGetServerInfoThread.h"

#include "console/network/JobList.h"
#include "console/network/JobTarget.h"
#include "console/network/JobThreadTally.h"

namespace horalis {

std::shared_ptr<TNetGetServerInfoThread>
TNetGetServerInfoThread::Create(std::weak_ptr<TJobList> list,
                                std::shared_ptr<TJobThreadTally> tally, bool keepThreads) {
    std::shared_ptr<TNetGetServerInfoThread> thread(
        new TNetGetServerInfoThread(std::move(list), std::move(tally), keepThreads));
    thread->m_tally->Started();
    try {
        thread->m_thread = std::thread(&TNetGetServerInfoThread::Body, thread.get(), thread);
    } catch (...) {
        thread->m_tally->Ended();
        throw;
    }
    return thread;
}

TNetGetServerInfoThread::TNetGetServerInfoThread(std::weak_ptr<TJobList> list,
                                                 std::shared_ptr<TJobThreadTally> tally,
                                                 bool keepThreads)
    : m_keepThreads(keepThreads), m_tally(std::move(tally)), m_list(std::move(list)) {}

TNetGetServerInfoThread::~TNetGetServerInfoThread() {
    // The last hold on this object may be the thread's own, as it ends.
    if (m_thread.joinable()) {
        if (IsCallingThread())
            m_thread.detach();
        else
            m_thread.join();
    }
}

void TNetGetServerInfoThread::Assign(std::shared_ptr<TJobTarget> target, JobType type) {
    {
        std::lock_guard lock(m_mutex);
        m_target = std::move(target);
        m_type = type;
    }
    m_changed.notify_all();
}

void TNetGetServerInfoThread::Release() {
    std::lock_guard lock(m_mutex);
    m_target.reset();
}

std::shared_ptr<TJobTarget> TNetGetServerInfoThread::Target() const {
    std::lock_guard lock(m_mutex);
    return m_target;
}

JobType TNetGetServerInfoThread::Type() const {
    std::lock_guard lock(m_mutex);
    return m_type;
}

bool TNetGetServerInfoThread::Idle() const {
    std::lock_guard lock(m_mutex);
    return !m_target && !m_terminated && !m_ended;
}

void TNetGetServerInfoThread::Terminate() {
    std::shared_ptr<TJobTarget> target;
    {
        std::lock_guard lock(m_mutex);
        m_terminated = true;
        target = m_target;
    }
    m_changed.notify_all();
    if (target)
        target->PCInfo().CancelQueries();
}

bool TNetGetServerInfoThread::Terminated() const {
    std::lock_guard lock(m_mutex);
    return m_terminated;
}

void TNetGetServerInfoThread::Detach() {
    std::lock_guard lock(m_mutex);
    m_list.reset();
}

bool TNetGetServerInfoThread::WaitForEnd(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [this] { return m_ended; });
}

bool TNetGetServerInfoThread::Ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

bool TNetGetServerInfoThread::IsCallingThread() const {
    return m_thread.get_id() == std::this_thread::get_id();
}

void TNetGetServerInfoThread::JoinOrLetGo() {
    if (!m_thread.joinable())
        return;
    if (Ended() && !IsCallingThread())
        m_thread.join();
    else
        m_thread.detach();
}

// `self` keeps this object alive until the thread returns.
void TNetGetServerInfoThread::Body([[maybe_unused]] std::shared_ptr<TNetGetServerInfoThread> self) {
    for (;;) {
        std::shared_ptr<TJobTarget> target;
        JobType type;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_target || m_terminated; });
            if (m_terminated) {
                // A job handed over but never begun frees its computer here.
                if (m_target)
                    m_target->PCInfo().SetBusy(false);
                break;
            }
            target = m_target;
            type = m_type;
        }
        RunJob(*target, type);
        bool reported = false;
        if (!Terminated()) {
            if (const auto list = m_list.lock()) {
                // The list may hand this thread its next job meanwhile.
                list->JobFinished(*this);
                reported = true;
            }
        }
        if (!reported) {
            // Nobody else will tell the computer that its job is over.
            target->PCInfo().SetBusy(false);
            Release();
        }
        target.reset();
        if (!m_keepThreads || Terminated())
            break;
    }
    {
        std::lock_guard lock(m_mutex);
        m_target.reset();
        m_list.reset();
        m_ended = true;
    }
    m_changed.notify_all();
    // From here on only this object is touched, and `self` keeps it.
    m_tally->Ended();
}

void TNetGetServerInfoThread::RunJob(TJobTarget& target, JobType type) {
    target.SetStatus(ComputerStatus::Busy);
    // The callback may outlive this object in a copy someone took.
    std::weak_ptr<TNetGetServerInfoThread> weak = weak_from_this();
    target.PCInfo().SetAbortQuery([weak] {
        const auto thread = weak.lock();
        return thread && thread->Terminated();
    });
    if (!Terminated()) {
        try {
            target.RunJob(type);
        } catch (...) {
            // Operations report their failures in the computer's fields;
            // whatever escapes must not end the program.
        }
    }
    target.PCInfo().SetAbortQuery(nullptr);
}

} // namespace horalis
