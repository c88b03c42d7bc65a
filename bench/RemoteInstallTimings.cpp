// Remote installation of the agent on many Linux PCs at once, as the
// console runs it: one install job per PC through the job list with the
// limits of "TuneApp.ini" (defaults: 30 threads, 20 installs at a time).
// Each PC is a network namespace with sshd and s6 (see SshTestPC); each job
// asks the PC first (Interrogate) and then copies, registers and starts
// HoraCli. Prints the wall time from the first job to the last and how many
// agents run afterwards. Needs root.
// Run: build/bin/remote_install_bench [pcs (default 20)] [agent program to copy]
#include "SshTestPC.h"
#include "console/network/JobTarget.h"
#include "console/network/RemoteFunctionsHelper.h"
#include "console/network/SshRemoteHost.h"
#include "core/IniFile.h"
#include "support/TempFolder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace horalis;
using namespace std::chrono;

namespace {

// The console's install job: ask the PC, then install.
class InstallTarget final : public TJobTarget {
public:
    // The address given here serves as the computer name, and every target is handed the same
    // shared host.
    InstallTarget(const std::string& address, std::shared_ptr<const IRemoteHost> host) {
        PCInfo().SetRemoteHost(std::move(host));
        PCInfo().SetComputerName(address);
    }
    // The job type is ignored, so any job run on this target asks the PC and then installs.
    // Interrogate and InstallAgentService are timed apart. The install's result alone sets the
    // status: Online when it succeeded, Offline when it failed.
    void RunJob(JobType) override {
        const auto start = steady_clock::now();
        PCInfo().Interrogate();
        const auto asked = steady_clock::now();
        m_ok = PCInfo().InstallAgentService();
        // The two spans split at the moment Interrogate returned. For example, 1200 ms asking and
        // 3400 ms installing give m_askMs 1200 and m_installMs 3400.
        m_askMs = duration<double, std::milli>(asked - start).count();
        m_installMs = duration<double, std::milli>(steady_clock::now() - asked).count();
        SetStatus(m_ok ? ComputerStatus::Online : ComputerStatus::Offline);
        SetOperation(ComputerOperation::None);
    }
    bool Ok() const { return m_ok; }
    double AskMs() const { return m_askMs; }
    double InstallMs() const { return m_installMs; }

private:
    std::atomic<double> m_askMs{0};
    std::atomic<double> m_installMs{0};
    std::atomic<bool> m_ok{false};
};

} // namespace

int main(int argc, char** argv) {
    // std::atoi gives 0 for text that is not a number, so the range check below rejects it along
    // with counts above 200.
    const int pcs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (pcs <= 0 || pcs > 200) {
        std::fprintf(stderr, "usage: %s [pcs (1..200)]\n", argv[0]);
        return 2;
    }
    std::string reason;
    // This must come before any PC is created, because the PCs live in this network. Without it
    // the bench stops with exit code 1.
    if (!test::EnterOwnNetwork(&reason)) {
        std::fprintf(stderr, "cannot run: %s\n", reason.c_str());
        return 1;
    }
    test::TempFolder temp("horalis-remote-install-bench");
    const std::string data = temp.File("console-data");
    std::filesystem::create_directories(data);

    // PCs are numbered from 1, and each gets its own folder pcN. If one fails to start, the whole
    // bench ends before any job runs.
    std::vector<std::unique_ptr<test::SshTestPC>> machines;
    const auto setupStart = steady_clock::now();
    for (int i = 1; i <= pcs; ++i) {
        machines.push_back(std::make_unique<test::SshTestPC>(i, temp.File("pc" + std::to_string(i)),
                                                             test::SshTestPC::Settings{}));
        std::string error;
        if (!machines.back()->Start(&error)) {
            std::fprintf(stderr, "PC %d did not start: %s\n", i, error.c_str());
            return 1;
        }
    }
    const double setupSeconds = duration<double>(steady_clock::now() - setupStart).count();

    IniFile ini;
    ini.WriteInteger("Settings", "UDP Port", 5971);
    ini.WriteString("Server", "Hostname", "10.77.1.1");
    ini.WriteInteger("Server", "Port", 5970);
    ini.SaveToFile(data + "/HoraCli.ini");
    TSshRemoteHost::Options options;
    // A second argument replaces the built HoraCli as the program that is copied.
    options.agentProgram = argc > 2 ? argv[2] : std::string(HORALIS_BIN_DIR) + "/HoraCli";
    options.clientIniFile = data + "/HoraCli.ini";
    options.startLimit = seconds(60);
    const auto host = std::make_shared<TSshRemoteHost>(data, options);
    // The key pair has to exist before its public line is authorized on every PC below.
    if (!host->KeyPair().Ensure(&reason)) {
        std::fprintf(stderr, "no key pair: %s\n", reason.c_str());
        return 1;
    }
    for (const auto& machine : machines)
        machine->AuthorizeKey(host->KeyPair().PublicKeyLine());

    std::vector<std::shared_ptr<InstallTarget>> targets;
    for (const auto& machine : machines)
        targets.push_back(std::make_shared<InstallTarget>(machine->Address(), host));

    TJobList::Options jobOptions;
    // The bench never creates this file, so the limits are the defaults.
    jobOptions.limits = TJobLimits::ReadTuningFile(temp.File("no-tuning-file"));
    TRemoteFunctionsHelper helper(jobOptions);
    int finished = 0;
    // Only JOB_FINISHED notifications are counted, whether the install succeeded or not.
    helper.AddListener(&finished, [&](TRemoteFunctionsHelper&, JobNotification what) {
        finished += what == JobNotification::JOB_FINISHED ? 1 : 0;
    });
    const auto start = steady_clock::now();
    for (const auto& target : targets)
        helper.JobList().AddJob(JobType::Install, target);
    // The loop waits at most a second at a time and then drains. It has no overall limit, so a job
    // that never finishes keeps the bench waiting.
    while (finished < pcs) {
        helper.WaitForNotification(seconds(1));
        helper.DrainNotifications();
    }
    const double wallSeconds = duration<double>(steady_clock::now() - start).count();

    int ok = 0, running = 0;
    double askMs = 0, installMs = 0;
    // The targets and machines were built in the same order, so index i is the same PC in both.
    // Each PC adds its time divided by pcs to get the mean: with 20 PCs at 400 ms each, 20 shares
    // of 20 ms make 400.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        ok += targets[i]->Ok() ? 1 : 0;
        askMs += targets[i]->AskMs() / pcs;
        installMs += targets[i]->InstallMs() / pcs;
        // An agent counts as running when the PC reports its HoraClient service as "up".
        running += machines[i]->ServiceStatus("HoraClient") == "up" ? 1 : 0;
        if (!targets[i]->Ok())
            std::fprintf(stderr, "%s: %s\n", machines[i]->Address().c_str(),
                         targets[i]->PCInfo().LastError().c_str());
    }
    std::printf("PCs %d (set up in %.1f s), program %s (%ju bytes), max install jobs %d, max "
                "threads %d\n",
                pcs, setupSeconds, options.agentProgram.c_str(),
                static_cast<std::uintmax_t>(std::filesystem::file_size(options.agentProgram)),
                jobOptions.limits.MaxRunning(JobType::Install), jobOptions.limits.maxThreads);
    std::printf("install wall time %.2f s (%.0f ms per PC), installed OK %d, agents running %d\n",
                wallSeconds, wallSeconds * 1000 / pcs, ok, running);
    std::printf("per job on average: Interrogate %.0f ms, InstallAgentService %.0f ms\n", askMs,
                installMs);
    // The exit code depends only on every install reporting OK; the number of running agents is
    // printed but does not affect it.
    return ok == pcs ? 0 : 1;
}
