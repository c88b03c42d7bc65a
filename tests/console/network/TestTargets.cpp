#include "TestTargets.h"

namespace horalis::test {

StatusCheckTarget::StatusCheckTarget(const std::string& name, std::uint16_t udpPort,
                                     std::shared_ptr<TAgentQueryHub> hub) {
    PCInfo().SetComputerName(name);
    PCInfo().SetUDPPort(udpPort);
    if (hub)
        PCInfo().SetQueryHub(std::move(hub));
}

void StatusCheckTarget::RunJob(JobType type) {
    {
        std::lock_guard lock(m_mutex);
        ++m_started;
        m_threads.push_back(std::this_thread::get_id());
    }
    PCInfo().Interrogate();
    if (PCInfo().Responds() == 1) {
        if (type == JobType::Refresh && PCInfo().AgentState() == 3)
            PCInfo().RefreshAgent();
        SetStatus(ComputerStatus::Online);
    } else {
        SetStatus(ComputerStatus::Offline);
    }
    SetOperation(ComputerOperation::None);
    std::lock_guard lock(m_mutex);
    ++m_finished;
}

int StatusCheckTarget::Started() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

int StatusCheckTarget::Finished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

std::vector<std::thread::id> StatusCheckTarget::Threads() const {
    std::lock_guard lock(m_mutex);
    return m_threads;
}

void BlockingTarget::RunJob(JobType type) {
    std::unique_lock lock(m_mutex);
    ++m_started;
    m_threads.push_back(std::this_thread::get_id());
    m_types.push_back(type);
    // The abort query is a question, not an event: a job that honours it
    // asks it now and then, as the real operations do between their steps.
    while (!m_release && !(m_honoursAbort && PCInfo().Aborted()))
        m_released.wait_for(lock, std::chrono::milliseconds(5));
    m_abortedAtTheEnd = PCInfo().Aborted();
    SetStatus(ComputerStatus::Online);
    SetOperation(ComputerOperation::None);
    ++m_finished;
}

void BlockingTarget::Release() {
    // Notified under the lock: the job may end and free this object as soon
    // as the lock is free.
    std::lock_guard lock(m_mutex);
    m_release = true;
    m_released.notify_all();
}

int BlockingTarget::Started() const {
    std::lock_guard lock(m_mutex);
    return m_started;
}

int BlockingTarget::Finished() const {
    std::lock_guard lock(m_mutex);
    return m_finished;
}

bool BlockingTarget::AbortedAtTheEnd() const {
    std::lock_guard lock(m_mutex);
    return m_abortedAtTheEnd;
}

std::vector<std::thread::id> BlockingTarget::Threads() const {
    std::lock_guard lock(m_mutex);
    return m_threads;
}

std::vector<JobType> BlockingTarget::Types() const {
    std::lock_guard lock(m_mutex);
    return m_types;
}

} // namespace horalis::test
