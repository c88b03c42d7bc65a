/*
 * Runs one exchange between the console and an agent over UDP. QueryVersion resolves the target
 * through TargetAddress, then either reuses an early query handed in by UseEarlyQuery or asks the
 * hub to start a new one. WaitFor then blocks on that query and turns how it ended into Version()
 * or ErrorText(). SendRefresh skips the hub and sends one refresh datagram from a socket of its
 * own. The mutex guards only the cancel flag and the current and early queries, so that Cancel
 * from another thread can reach a query being waited on.
 */
#include "console/network/UDPComms.h"

#include "core/RandomText.h"
#include "net/AgentDatagram.h"
#include "platform/NetworkIdentity.h"

#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>

#include <array>
#include <charconv>
#include <cstdint>

namespace horalis {
namespace dg = agent_datagram;
using asio::ip::udp;

namespace {

const char* const ConnectError = "Error connecting: ";
const char* const SendError = "Error sending data: ";
const char* const CancelledError = "Error receiving data: the query was cancelled";

// Uses the error_code overload, so bad text gives false instead of throwing. Only IPv4 dotted text
// counts, so anything else is treated as a name to resolve.
bool IsDottedAddress(const std::string& text) {
    std::error_code error;
    asio::ip::make_address_v4(text, error);
    return !error;
}

// A version part as a number; 0 when it is not one.
std::int64_t PartValue(std::string_view text) {
    // Spaces are trimmed first, so " 7 " gives 7. Any leftover character fails the end check, so
    // "7a" gives 0, and so does an empty part.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return 0;
    return value;
}

std::array<std::int64_t, 4> VersionParts(const std::string& version) {
    std::array<std::int64_t, 4> parts{};
    // The trailing dot lets the last part be found like the others. For "1.2" the text is "1.2.",
    // which yields 1 and 2, and the missing parts stay 0. Only the first four parts are read, so
    // "1.2.3.4.5" ignores the 5.
    const std::string text = version + ".";
    std::size_t start = 0;
    for (auto& part : parts) {
        const auto dot = text.find('.', start);
        if (dot == std::string::npos)
            break;
        part = PartValue(std::string_view(text).substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

} // namespace

// A null hub falls back to the process-wide shared hub, so m_hub is never null afterwards.
TUDPComms::TUDPComms(std::string sessionText, std::shared_ptr<TAgentQueryHub> hub)
    : m_sessionText(std::move(sessionText)),
      m_hub(hub ? std::move(hub) : TAgentQueryHub::Shared()) {}

bool TUDPComms::QueryVersion() {
    // Clears the previous result so that a silent agent leaves Answered() false and ErrorText()
    // empty.
    m_answered = false;
    m_version.clear();
    m_errorText.clear();
    std::string error;
    if (!m_hub->Open(error)) {
        m_errorText = ConnectError + error;
        return false;
    }
    const std::string address = TargetAddress(SendError);
    if (address.empty())
        return false;

    std::shared_ptr<TAgentQuery> query;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled) {
            m_errorText = CancelledError;
            return false;
        }
        // The early query is compared with the resolved address. It is taken only when it matches
        // this address, port and session text and is still fresh.
        if (m_early && m_early->Address() == address && m_early->Port() == m_port &&
            m_early->SessionText() == m_sessionText &&
            m_early->IsFresh(m_hub->QueryOptions().freshness))
            query = std::move(m_early);
        // Cleared whether it matched or not, so an early query is considered at most once.
        m_early.reset();
    }
    if (!query) {
        query = m_hub->StartVersionQuery(address, m_port, m_sessionText, error);
        if (!query) {
            m_errorText = SendError + error;
            return false;
        }
    }
    return WaitFor(query);
}

bool TUDPComms::WaitFor(const std::shared_ptr<TAgentQuery>& query) {
    {
        std::lock_guard lock(m_mutex);
        // Publishing the query lets Cancel reach it. Checking the flag here as well covers a
        // Cancel that arrived after QueryVersion's own check but before this point.
        m_current = query;
        if (m_cancelled)
            query->Cancel();
    }
    const TAgentQuery::State state = query->Wait();
    {
        std::lock_guard lock(m_mutex);
        m_current.reset();
    }
    switch (state) {
    case TAgentQuery::State::Answered:
        m_version = query->Version();
        m_answered = true;
        return true;
    case TAgentQuery::State::Failed:
        m_errorText = query->Error();
        return false;
    case TAgentQuery::State::Cancelled:
        m_errorText = CancelledError;
        return false;
    // Silence, meaning no answer within the wait, ends here and leaves ErrorText() empty.
    default:
        // Silence: nothing was received, so there is nothing to report.
        return false;
    }
}

bool TUDPComms::SendRefresh() {
    m_errorText.clear();
    // A private single-threaded io_context: the refresh expects no reply, so it does not go
    // through the hub.
    asio::io_context io(1);
    udp::socket socket(io);
    try {
        socket.open(udp::v4());
    } catch (const std::exception& e) {
        m_errorText = ConnectError + std::string(e.what());
        return false;
    }
    const std::string address = TargetAddress(SendError);
    if (address.empty())
        return false;
    try {
        const std::string request =
            dg::BuildRequest(RandomText(dg::ChallengeLength), dg::RefreshCommand);
        socket.send_to(asio::buffer(request),
                       udp::endpoint(asio::ip::make_address_v4(address), m_port));
    } catch (const std::exception& e) {
        m_errorText = SendError + std::string(e.what());
        return false;
    }
    return true;
}

std::shared_ptr<TAgentQuery> TUDPComms::StartEarlyQuery() {
    // A name would need a lookup on the caller's thread, so only dotted addresses are sent early.
    // In that case TargetAddress never resolves a name and never sets ErrorText().
    if (!IsDottedAddress(m_address))
        return nullptr;
    const std::string address = TargetAddress(SendError);
    std::string error;
    return m_hub->StartVersionQuery(address, m_port, m_sessionText, error);
}

void TUDPComms::UseEarlyQuery(std::shared_ptr<TAgentQuery> query) {
    std::lock_guard lock(m_mutex);
    m_early = std::move(query);
}

void TUDPComms::Cancel() {
    std::lock_guard lock(m_mutex);
    // The flag is never cleared in this class, so every later QueryVersion on this object also
    // ends as cancelled.
    m_cancelled = true;
    if (m_current)
        m_current->Cancel();
}

std::string TUDPComms::TargetAddress(const char* errorPrefix) {
    std::string address = m_address;
    if (!IsDottedAddress(address)) {
        const std::string resolved = ResolveHostToIP(address);
        if (resolved.empty()) {
            m_errorText = errorPrefix + std::string("Host not found: ") + address;
            return "";
        }
        address = resolved;
    }
    // The agent of this PC is asked on loopback, where it always listens.
    if (const std::string local = GetLocalIPAddress(); !local.empty() && address == local)
        address = "127.0.0.1";
    return address;
}

int CompareVersions(const std::string& reference, const std::string& other) {
    const auto mine = VersionParts(reference);
    const auto theirs = VersionParts(other);
    for (std::size_t i = 0; i < mine.size(); ++i) {
        // Compares part by part and stops at the first difference. With reference "2.1" and other
        // "2.0.9", index 1 gives 0 < 1, so the result is 1: other is older.
        if (theirs[i] < mine[i])
            return 1;
        if (theirs[i] > mine[i])
            return -1;
    }
    return 0;
}

std::string GetLocalIPAddress() {
    return platform::NetworkIdentity().LocalIPv4Address();
}

} // namespace horalis
