#pragma once

#include "console/network/JobTypes.h"
#include "console/network/RemotePCInfo.h"

#include <atomic>
#include <memory>

namespace horalis {

// A computer as the job machinery sees it: the state the job list and the
// job's own operation write, and the operation a job runs. The computer of
// the console's lists derives from it.
//
// The owner keeps PCInfo's UDPPort and SessionText set from the console
// settings; the job thread does not touch them.
//
// Ownership: the job list holds its targets by shared_ptr for as long as a
// job of theirs is queued or running, so a target freed by its list stays
// alive under a running job. RunJob must therefore reach nothing that its
// owner may free meanwhile, or the owner must stop the jobs (and see every
// job thread end) before freeing it: see TRemoteFunctionsHelper.
class TJobTarget {
public:
    TJobTarget() = default;
    virtual ~TJobTarget();
    TJobTarget(const TJobTarget&) = delete;
    TJobTarget& operator=(const TJobTarget&) = delete;

    // Written by the job list and by the job thread, read by the UI thread.
    ComputerStatus Status() const { return m_status; }
    void SetStatus(ComputerStatus status) { m_status = status; }
    ComputerOperation Operation() const { return m_operation; }
    void SetOperation(ComputerOperation operation) { m_operation = operation; }
    JobType LastJobType() const { return m_lastJobType; }
    void SetLastJobType(JobType type) { m_lastJobType = type; }

    TRemotePCInfo& PCInfo() { return m_pcInfo; }
    const TRemotePCInfo& PCInfo() const { return m_pcInfo; }

    // Runs the operation of the job type on the calling job thread:
    // CheckStatus, InstallAgent, RemoveAgent or RefreshSettings. It ends
    // with Operation none and Status online or offline, and never throws.
    // PCInfo().Aborted() tells it when the job was ended; it should then
    // return soon.
    virtual void RunJob(JobType type) = 0;

private:
    std::atomic<ComputerStatus> m_status{ComputerStatus::Offline};
    std::atomic<ComputerOperation> m_operation{ComputerOperation::None};
    std::atomic<JobType> m_lastJobType{JobType::Communicate};
    TRemotePCInfo m_pcInfo;
};

} // namespace horalis
