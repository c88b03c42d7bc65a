/*
 * Keeps an ordered list of SNTP servers and sets the system clock from the first that answers.
 * ReadSettings gathers the configured host, any explicit server list and this PC's name.
 * BuildServerList turns these into the order the servers are asked in. ServerList builds the list
 * once, on first use, and does the domain look-up then. Due counts passes between checks. Run
 * walks the list, raises the caller's flag before adjusting the clock, and moves the answering
 * server to the front.
 */
#include "clockcheck/ClockCheck.h"

#include "core/IniFile.h"
#include "platform/NetworkIdentity.h"

#include <algorithm>
#include <cctype>

namespace horalis {
namespace {

// Compares byte by byte after tolower, so names of different length never match.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

} // namespace

ClockCheck::ClockCheck(platform::ISystemClock& clock, Settings settings)
    : m_clock(clock), m_settings(std::move(settings)), m_client([&clock] { return clock.Now(); }) {}

// A function-local static, built on the first call and shared by every instance.
const std::vector<std::string>& ClockCheck::PublicServers() {
    // A fixed order, so that a PC without a configured server always asks
    // the same ones first.
    static const std::vector<std::string> servers = {
        "0.pool.ntp.org",
        "1.pool.ntp.org",
        "2.pool.ntp.org",
        "3.pool.ntp.org",
        "0.europe.pool.ntp.org",
        "1.europe.pool.ntp.org",
        "2.europe.pool.ntp.org",
        "3.europe.pool.ntp.org",
        "0.north-america.pool.ntp.org",
        "1.north-america.pool.ntp.org",
        "2.north-america.pool.ntp.org",
        "0.asia.pool.ntp.org",
        "1.asia.pool.ntp.org",
        "0.oceania.pool.ntp.org",
        "0.south-america.pool.ntp.org",
        "0.africa.pool.ntp.org",
        "time.nist.gov",
    };
    return servers;
}

ClockCheck::Settings ClockCheck::ReadSettings(const std::string& settingsFile) {
    Settings settings;
    IniFile file;
    // An empty path skips loading, and the reads below then return their "" defaults.
    if (!settingsFile.empty())
        file.LoadFromFile(settingsFile); // errors leave the defaults
    settings.configuredHost = Trimmed(file.ReadString("Server", "Hostname", ""));
    settings.timeServers = IniFile::ListValue(file.ReadString("Server", "TimeServers", ""));
    settings.computerName = GetComputerFQDN();
    // An explicit list suppresses the look-up, since BuildServerList would ignore domain servers
    // anyway.
    settings.lookUpDomainTimeServers = settings.timeServers.empty();
    return settings;
}

std::vector<std::string> ClockCheck::BuildServerList(const Settings& settings) {
    std::vector<std::string> servers;
    // When any non-blank entry is given, the list is returned as is, with no duplicate or this-PC
    // filtering.
    for (const auto& entry : settings.timeServers) {
        const auto trimmed = Trimmed(entry);
        if (!trimmed.empty())
            servers.push_back(trimmed);
    }
    if (!servers.empty())
        return servers;
    // One server under two spellings ("dc1" and "DC1:123") is asked once.
    const auto isThisPc = [&settings](const std::string& host) {
        return SameIgnoringCase(host, settings.computerName) || host == "127.0.0.1";
    };
    // Compares parsed host and port, so "dc1" and "DC1:123" match because 123 is the NTP default.
    // The configured host, listed first, is compared too.
    const auto alreadyListed = [&servers](const std::string& host, std::uint16_t port) {
        return std::any_of(servers.begin(), servers.end(), [&](const std::string& listed) {
            std::string listedHost;
            std::uint16_t listedPort = 0;
            return SplitServer(listed, listedHost, listedPort) && listedPort == port &&
                   SameIgnoringCase(listedHost, host);
        });
    };
    const auto configured = Trimmed(settings.configuredHost);
    if (!configured.empty() && !isThisPc(configured))
        servers.push_back(configured);
    // Domain entries that SplitServer rejects are dropped.
    for (const auto& entry : settings.domainTimeServers) {
        std::string host;
        std::uint16_t port = 0;
        if (SplitServer(entry, host, port) && !isThisPc(host) && !alreadyListed(host, port))
            servers.push_back(Trimmed(entry));
    }
    const auto& publicServers = PublicServers();
    // The public servers are always appended, after the private ones.
    servers.insert(servers.end(), publicServers.begin(), publicServers.end());
    return servers;
}

bool ClockCheck::SplitServer(const std::string& entry, std::string& host, std::uint16_t& port) {
    // Splits at the last colon. "time:123" gives "time" and 123, while "time:" and "time:99999"
    // are rejected. Without a colon, the default port is used.
    host = Trimmed(entry);
    port = SntpClient::DefaultPort;
    const auto colon = host.rfind(':');
    if (colon != std::string::npos) {
        const auto portText = host.substr(colon + 1);
        host.resize(colon);
        if (portText.empty() || portText.size() > 5 ||
            !std::all_of(portText.begin(), portText.end(),
                         [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        // At most five digits, so stoi cannot overflow, and the range check rejects 0 and 65536 to
        // 99999.
        const int value = std::stoi(portText);
        if (value < 1 || value > 65535)
            return false;
        port = static_cast<std::uint16_t>(value);
    }
    return !host.empty();
}

bool ClockCheck::Due(bool timeChanged) {
    // Starting from 0, calls 1 to 59 return false and call 60 returns true, unless a time change
    // comes first and resets the count.
    ++m_passCounter;
    if (!timeChanged && m_passCounter < PassesBetweenChecks)
        return false;
    m_passCounter = 0;
    return true;
}

const std::vector<std::string>& ClockCheck::ServerList() {
    // Built only while empty. Afterwards only Run's reordering changes the list.
    if (m_servers.empty()) {
        if (m_settings.lookUpDomainTimeServers) {
            // The look-up runs once; clearing the flag prevents a repeat even if it returned
            // nothing.
            m_settings.domainTimeServers = platform::NetworkIdentity().DomainTimeServers();
            m_settings.lookUpDomainTimeServers = false;
        }
        m_servers = BuildServerList(m_settings);
    }
    return m_servers;
}

bool ClockCheck::Run(const Log& log, std::atomic<bool>& clockBeingSet) {
    // Makes sure the list is built before it is walked.
    ServerList();
    for (std::size_t i = 0; i < m_servers.size(); ++i) {
        // Copied, because the list is reordered below, before the entry is logged.
        const std::string entry = m_servers[i];
        std::string host;
        std::uint16_t port = 0;
        const bool valid = SplitServer(entry, host, port);
        // Logged even for an entry that fails to parse, in which case the host may be partial or
        // empty.
        log("   Checking server: " + host);
        if (!valid)
            continue;
        const auto before = m_clock.Now();
        // On success the flag is left raised; it is lowered only when the query or the adjustment
        // fails.
        clockBeingSet = true;
        SntpClient::Sample sample;
        std::string error;
        if (!m_client.Query(host, port, m_settings.perServer, sample, &error) ||
            !m_clock.AdjustTime(sample.offset, &error)) {
            clockBeingSet = false;
            continue;
        }
        const auto after = m_clock.Now();
        // Moves the answering entry to the front; e.g. [A, B, C] with B answering becomes [B, A,
        // C].
        m_servers.erase(m_servers.begin() + static_cast<std::ptrdiff_t>(i));
        m_servers.insert(m_servers.begin(), entry);
        log("Clock Adjusted by Time Server: " + host + "  Before: " + m_clock.ToLocal(before).text +
            "  After: " + m_clock.ToLocal(after).text);
        return true;
    }
    // No server answered, so the order is unchanged and the flag is lowered.
    return false;
}

} // namespace horalis
