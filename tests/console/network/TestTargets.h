#pragma once

#include "console/network/AgentQueryHub.h"
#include "console/network/JobTarget.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace horalis::test {

// A computer whose jobs do what the console's status check and refresh do
// with the remote information: Interrogate, then online or offline (and
// for a refresh of a running agent, RefreshAgent). Records each run.
class StatusCheckTarget : public TJobTarget {
public:
    StatusCheckTarget(const std::string& name, std::uint16_t udpPort,
                      std::shared_ptr<TAgentQueryHub> hub = nullptr);
    void RunJob(JobType type) override;

    int Started() const;
    int Finished() const;
    std::vector<std::thread::id> Threads() const;

private:
    mutable std::mutex m_mutex;
    int m_started = 0;
    int m_finished = 0;
    std::vector<std::thread::id> m_threads;
};

// A computer whose job runs until the test releases it; with
// `honoursAbort` it also ends as soon as its abort query says so, else it
// cannot be interrupted. Records each run.
class BlockingTarget : public TJobTarget {
public:
    explicit BlockingTarget(bool honoursAbort = false) : m_honoursAbort(honoursAbort) {}
    void RunJob(JobType type) override;
    // Ends the running job and lets every later one run through.
    void Release();
    int Started() const;
    int Finished() const;
    bool AbortedAtTheEnd() const;
    std::vector<std::thread::id> Threads() const;
    std::vector<JobType> Types() const;

private:
    const bool m_honoursAbort;
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_release = false;
    int m_started = 0;
    int m_finished = 0;
    bool m_abortedAtTheEnd = false;
    std::vector<std::thread::id> m_threads;
    std::vector<JobType> m_types;
};

} // namespace horalis::test
