#pragma once

#include "net/SntpClient.h"
#include "platform/SystemClock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace horalis {

// Keeps the clock honest against time servers so that moving it into an
// allowed period does not lift a block. The check is due every 60 passes and
// at once after a time change we did not cause; each server gets 250 ms; the
// first that answers sets the clock and moves to the front of the list, so
// the next check asks it first.
class ClockCheck {
public:
    using Log = std::function<void(const std::string&)>;
    static constexpr int PassesBetweenChecks = 60;

    struct Settings {
        // The agent's server host ("Server"/"Hostname"); asked first unless it
        // is this PC.
        std::string configuredHost;
        // This PC's fully qualified name, to recognise the configured host.
        std::string computerName;
        // The time servers of the PC's directory domain ("host:port"), asked
        // after the configured host.
        std::vector<std::string> domainTimeServers;
        // Ask the platform for `domainTimeServers` when the list is first
        // built rather than here: the look-up may wait on DNS, which must
        // not hold up a program's start.
        bool lookUpDomainTimeServers = false;
        // When not empty, replaces the whole list ("host" or "host:port").
        std::vector<std::string> timeServers;
        std::chrono::milliseconds perServer{250};
    };

    // The offsets are measured against `clock`, the clock that is set.
    ClockCheck(platform::ISystemClock& clock, Settings settings);

    // Counts one pass in an allowed moment. True when a check is due: a time
    // change was seen, or more than 59 passes went by; both are then reset.
    bool Due(bool timeChanged);

    // Asks the servers in order and sets the clock from the first that
    // answers. `clockBeingSet` is raised just before the clock is set and
    // lowered again when setting failed, so the time change it causes is not
    // taken for the user's. True when a server set the clock.
    bool Run(const Log& log, std::atomic<bool>& clockBeingSet);

    // The list in its current order; built by the first Run.
    const std::vector<std::string>& Servers() const { return m_servers; }
    // The list, built now when it is not yet (with the domain's servers
    // looked up when the settings say so).
    const std::vector<std::string>& ServerList();

    // From the agent's settings file: "Server"/"Hostname", and
    // "Server"/"TimeServers" (entries separated by commas or blanks); this
    // PC's name from the platform; unless "TimeServers" is given, the
    // domain's time servers are to be looked up. A missing or unreadable file
    // gives defaults.
    static Settings ReadSettings(const std::string& settingsFile);

    // The configured host (unless it is this PC), then the domain's time
    // servers (each once, never this PC), then the public servers; or just
    // `timeServers` when given.
    static std::vector<std::string> BuildServerList(const Settings& settings);
    static const std::vector<std::string>& PublicServers();
    // "host" or "host:port" (port 1-65535); false for an empty host or a bad port.
    static bool SplitServer(const std::string& entry, std::string& host, std::uint16_t& port);

private:
    platform::ISystemClock& m_clock;
    Settings m_settings;
    SntpClient m_client;
    std::vector<std::string> m_servers;
    int m_passCounter = 0;
};

} // namespace horalis
