/*
 * Runs the "agent status" and "agent refresh" commands against the console engine. Each command
 * parses its options, opens a TMPManager, warns about Config.ini on stderr and resolves the named
 * computers. RunJobs then queues one job per computer and waits on the job list until every queued
 * job has finished or the list has gone idle. The results are read back from each TComputer and
 * printed as tab-separated lines or as a JSON array. Status sets the process-wide expected version
 * before it opens the manager. A missing name makes the exit status 1, and for refresh an unsent
 * refresh does too.
 */
#include "tools/AgentCommands.h"

#include "console/data/MPManager.h"
#include "console/network/UDPComms.h"
#include "core/ThisProduct.h"
#include "platform/FileSystem.h"
#include "tools/EngineAccess.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace horalis::tools {
namespace {

using namespace std::chrono_literals;

// Beyond this many PCs a run reports its progress on stderr.
constexpr std::size_t ProgressThreshold = 10;

// --all takes no value and --expect takes exactly one: ParseArguments reads the second field as
// the number of values that follow the option.
const OptionSpec AllOption{"--all", 0};
const OptionSpec ExpectOption{"--expect", 1};

bool IsVersionText(const std::string& text) {
    int parts = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        // find returns npos after the last dot, and min clamps that to the size, so the last part
        // runs to the end of the text. `at` then becomes size + 1, which ends the loop.
        const std::size_t end = std::min(text.find('.', at), text.size());
        const std::string part = text.substr(at, end - at);
        if (part.empty() || part.size() > 9 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        ++parts;
        at = end + 1;
    }
    return parts <= 4;
}

// The agent version a PC should run: --expect, else that of the agent
// program beside this one (the one an installation would copy), else this
// program's own.
std::string ExpectedVersion(const ParsedArguments& parsed) {
    // A malformed --expect is thrown as a UsageError, so RunCommandLine reports it as a bad
    // command line with exit status 2.
    if (parsed.Has("--expect")) {
        const std::string version = parsed.Value("--expect");
        if (!IsVersionText(version))
            throw UsageError("--expect needs a version such as 1.2.3.4");
        return version;
    }
    const std::string self = platform::FileSystem().ExecutablePath();
    const std::string agent =
        (std::filesystem::path(self).parent_path() / ClientProgramName).string();
    // An empty version text from the agent program falls back to this program's own file version.
    const std::string version = FileVersionText(agent);
    return version.empty() ? FileVersionText(self) : version;
}

// Config.ini decides which port and session text the agents are asked
// with; anything doubtful about it is said before the answers, which it
// explains.
void CheckAgentSettings(TMPManager& manager, const std::string& command, CommandStreams& io) {
    TVURedaSettings& settings = manager.Settings();
    const std::string prefix = std::string(ProgramName) + " " + command + ": ";
    // A missing Config.ini is only a warning. The settings keep their defaults, and the read
    // checks below are skipped.
    if (!manager.ConfigExists()) {
        io.err << prefix << "warning: there is no " << Printable(manager.ConfigFile())
               << "; the agents are asked on UDP port " << settings.UDPPort()
               << " with the product's default session text\n";
        return;
    }
    // A read error stops the command. The warnings and the missing-section case below only go to
    // stderr.
    if (!settings.LastError().empty())
        throw CommandFailure("cannot read " + manager.ConfigFile() + ": " +
                             OneLine(settings.LastError()));
    for (const std::string& warning : settings.Warnings())
        io.err << prefix << "warning: " << Printable(warning) << "\n";
    if (!settings.Loaded())
        io.err << prefix << "warning: " << Printable(manager.ConfigFile())
               << " has no [Settings] section; the agents are asked on UDP port "
               << settings.UDPPort() << " with the product's default session text\n";
}

// The named computers, each once, in the order named (--all: every one, by
// name); a name not in the database is told on stderr and clears `allFound`.
std::vector<TComputer*> ComputersNamed(TMPManager& manager, const ParsedArguments& parsed,
                                       const std::string& command, CommandStreams& io,
                                       bool& allFound) {
    // With --all there are no positional names, because RequireNamesOrAll already rejected giving
    // both.
    if (parsed.Has("--all"))
        return ItemsByName(manager.Computers());
    std::vector<TComputer*> computers;
    for (const auto& name : parsed.positionals) {
        TComputer* pc = manager.Computers().Find(name);
        if (pc == nullptr) {
            io.err << ProgramName << " " << command << ": no computer named '" << Printable(name)
                   << "' in the database\n";
            allFound = false;
        } else if (std::find(computers.begin(), computers.end(), pc) == computers.end()) {
            computers.push_back(pc);
        }
    }
    return computers;
}

// Exactly one of the two forms must be given: PC names, or --all.
void RequireNamesOrAll(const ParsedArguments& parsed) {
    if (parsed.Has("--all") && !parsed.positionals.empty())
        throw UsageError("name PCs or give --all, not both");
    if (!parsed.Has("--all") && parsed.positionals.empty())
        throw UsageError("missing the PC names (or --all)");
}

// Removes a job listener however the run ends.
class ListenerScope {
public:
    ListenerScope(TRemoteFunctionsHelper& jobs, const void* object)
        : m_jobs(jobs), m_object(object) {}
    // Runs on every way out of RunJobs, including an exception from a queue call. This matters
    // because the listener's lambda refers to a local variable of RunJobs.
    ~ListenerScope() { m_jobs.RemoveListener(m_object); }
    ListenerScope(const ListenerScope&) = delete;
    ListenerScope& operator=(const ListenerScope&) = delete;

private:
    TRemoteFunctionsHelper& m_jobs;
    const void* m_object;
};

// Queues one job per computer with `queue` and relays the job list's
// notifications until every queued job has finished, as the console's
// window does; with many PCs, "<verb> N of M" on stderr as they finish.
// Gives, per computer, whether its job could be queued.
std::vector<bool> RunJobs(TMPManager& manager, const std::vector<TComputer*>& computers,
                          bool (TMPManager::*queue)(TComputer&), const std::string& prefix,
                          const char* verb, CommandStreams& io) {
    TRemoteFunctionsHelper& jobs = manager.JobHelper();
    std::size_t finished = 0;
    // The listener is keyed by the address of `finished`, and ListenerScope removes it under that
    // same key.
    jobs.AddListener(&finished, [&finished](TRemoteFunctionsHelper&, JobNotification what) {
        if (what == JobNotification::JOB_FINISHED)
            ++finished;
    });
    const ListenerScope listening(jobs, &finished);

    std::vector<bool> queued;
    std::size_t total = 0;
    // `total` counts only the jobs that were queued. A computer whose queue call returned false
    // sends no finish notification, so the loop does not wait for it.
    for (TComputer* pc : computers) {
        queued.push_back((manager.*queue)(*pc));
        total += queued.back() ? 1 : 0;
    }
    // Progress depends on how many computers were named, not on how many were queued. The step is
    // a tenth of the queued jobs, at least 1. With 25 queued the step is 2, so a line appears each
    // time at least 2 more jobs have finished since the last line.
    const bool showProgress = computers.size() > ProgressThreshold;
    const std::size_t step = std::max<std::size_t>(1, total / 10);
    std::size_t shown = 0;
    const auto idle = [&] {
        return jobs.JobList().RunningCount() == 0 && jobs.JobList().QueuedCount() == 0;
    };
    while (finished < total) {
        // Each pass waits at most 250 ms, so the idle check below still runs when no notification
        // arrives.
        jobs.WaitForNotification(250ms);
        manager.DrainJobNotifications();
        // The check `finished < total` leaves the last line to the "M of M" line printed after the
        // loop.
        if (showProgress && finished >= shown + step && finished < total) {
            io.err << prefix << verb << " " << finished << " of " << total << "\n";
            shown = finished;
        }
        // Every job has ended even if a notification has not come through:
        // their computers hold the final state.
        if (finished < total && idle()) {
            // One more drain handles any notifications still pending before the results are read
            // from the computers.
            manager.DrainJobNotifications();
            break;
        }
    }
    // This final line is printed however the loop ended, even when total is 0.
    if (showProgress)
        io.err << prefix << verb << " " << total << " of " << total << "\n";
    return queued;
}

// Where the agent was asked: "" when the PC's address is not known.
std::string AgentAddressOf(const TComputer& pc) {
    // The text "Error" in the PC info counts as an unknown address, so callers print "-" or null
    // for it.
    const std::string address = pc.PCInfo().IPAddress();
    return address == "Error" ? std::string() : address;
}

std::string OrDash(const std::string& text) {
    return text.empty() ? "-" : Printable(text);
}

std::string JsonOrNull(const std::string& text) {
    return text.empty() ? "null" : JsonQuote(text);
}

// Shown for a computer whose queue call returned false. Its own status text is then not used.
constexpr const char* NotQueuedText = "not asked: the PC is busy with other work";

int RunAgentStatus(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed =
        ParseArguments(args, {SettingsOption, DataOption, JsonOption, AllOption, ExpectOption});
    RequireNamesOrAll(parsed);
    const std::string expected = ExpectedVersion(parsed);
    // Every PC created from here on compares its agent's version with it.
    TRemotePCInfo::SetProcessExpectedVersion(expected);
    // The manager is opened only after the expected version is set, so that the computers it
    // creates compare against that version.
    const auto manager = OpenManager(parsed);
    CheckAgentSettings(*manager, "agent status", io);
    bool allFound = true;
    const auto computers = ComputersNamed(*manager, parsed, "agent status", io, allFound);
    const auto queued = RunJobs(*manager, computers, &TMPManager::QueueVersionCheck,
                                std::string(ProgramName) + " agent status: ", "checked", io);

    const bool json = parsed.Has("--json");
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < computers.size(); ++i) {
        const TComputer& pc = *computers[i];
        const std::string address = AgentAddressOf(pc);
        // For a computer that was not queued, the state is NotQueuedText instead of the computer's
        // status text.
        const std::string state = queued[i] ? pc.StatusText() : NotQueuedText;
        const std::string version = pc.PCInfo().AgentVersion();
        const bool older = !version.empty() && CompareVersions(expected, version) == 1;
        if (json) {
            rows.push_back(
                "{\"pc\": " + JsonQuote(pc.Name()) + ", \"address\": " + JsonOrNull(address) +
                ", \"state\": " + JsonQuote(state) + ", \"agentVersion\": " + JsonOrNull(version) +
                ", \"older\": " + (older ? "true" : "false") + "}");
            continue;
        }
        // The text form has four fields separated by tabs, plus a fifth field "older" only when it
        // applies. Printable keeps each name and state on one line, so the columns stay intact.
        io.out << Printable(pc.Name()) << "\t" << OrDash(address) << "\t" << Printable(state)
               << "\t" << OrDash(version) << (older ? "\tolder" : "") << "\n";
    }
    if (json) {
        WriteJsonArray(io.out, rows);
        io.out << "\n";
    }
    // A PC that was not asked or did not answer does not change the exit status. Only names
    // missing from the database do.
    return allFound ? ExitOk : ExitFailure;
}

int RunAgentRefresh(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, DataOption, JsonOption, AllOption});
    RequireNamesOrAll(parsed);
    const auto manager = OpenManager(parsed);
    CheckAgentSettings(*manager, "agent refresh", io);
    bool allFound = true;
    const auto computers = ComputersNamed(*manager, parsed, "agent refresh", io, allFound);
    const auto queued = RunJobs(*manager, computers, &TMPManager::QueueRefreshSettings,
                                std::string(ProgramName) + " agent refresh: ", "done with", io);

    const bool json = parsed.Has("--json");
    bool allSent = true;
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < computers.size(); ++i) {
        const TComputer& pc = *computers[i];
        // The job sends the request only after the agent has answered.
        const bool sent = queued[i] && pc.LastJobOK();
        // The reason is NotQueuedText for a computer that was not queued. Otherwise it is the
        // status text, or the last error when the status text is empty. It stays empty when the
        // refresh was sent.
        std::string why;
        if (!queued[i])
            why = NotQueuedText;
        else if (!sent)
            why = pc.StatusText().empty() ? pc.LastError() : pc.StatusText();
        allSent = allSent && sent;
        if (json) {
            rows.push_back("{\"pc\": " + JsonQuote(pc.Name()) +
                           ", \"sent\": " + (sent ? "true" : "false") +
                           ", \"reason\": " + (sent ? "null" : JsonQuote(why)) + "}");
            continue;
        }
        io.out << Printable(pc.Name()) << "\t"
               << (sent ? std::string("refresh sent") : "not sent: " + Printable(why)) << "\n";
    }
    if (json) {
        WriteJsonArray(io.out, rows);
        io.out << "\n";
    }
    // Exit status 1 when any name was missing or any refresh was not sent.
    return allFound && allSent ? ExitOk : ExitFailure;
}

} // namespace

void RegisterAgentCommands(CommandRegistry& registry) {
    // Commands are registered in this order, and --help and --help-all list them in the same
    // order.
    registry.Add({{"agent", "status"},
                  "PC...|--all [--expect VERSION] [--json] [--settings FILE] [--data FOLDER]",
                  "Ask the agents of many PCs at once for their state and version.",
                  "Each PC (a name of the database, letter case ignored; --all: every one) gets\n"
                  "the console's status check, all through its job list at once. Then one line\n"
                  "per PC, separated by tabs: name, address the agent was asked at (\"-\" when\n"
                  "unknown), state as the console shows it, agent version (\"-\" when none\n"
                  "answered), and \"older\" when that version is older than the expected one.\n"
                  "--json gives an array of {pc, address, state, agentVersion, older}. With more\n"
                  "than 10 PCs, \"checked N of M\" on stderr as they finish. A name not in the\n"
                  "database is told on stderr and the status is 1; a PC that does not answer is\n"
                  "no failure. Nothing is written to the database.\n\n"
                  "  --expect VERSION   the version every agent should run; without it, that of\n"
                  "                     the agent program beside this one.\n" +
                      std::string(SettingsHelp) + DataHelp,
                  RunAgentStatus});
    registry.Add(
        {{"agent", "refresh"},
         "PC...|--all [--json] [--settings FILE] [--data FOLDER]",
         "Tell the agents of PCs to fetch their templates again.",
         "Each PC gets the console's refresh: its agent is asked first and, when it runs,\n"
         "told to fetch again. One line per PC: name, then \"refresh sent\" or \"not sent:\"\n"
         "with the PC's state. --json gives an array of {pc, sent, reason}. The status is\n"
         "1 when a name is not in the database or a refresh could not be sent.\n\n" +
             std::string(SettingsHelp) + DataHelp,
         RunAgentRefresh});
}

} // namespace horalis::tools
