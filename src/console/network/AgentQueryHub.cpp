/*
 * Runs version queries over one UDP socket: StartVersionQuery registers a query under its agent's
 * address and port and posts the send to a single receiving thread, which sends, takes every
 * reply, matches it to a waiting query and completes it. A timer on that thread ends sent queries
 * whose answer time has passed. The pending map, guarded by the core's mutex, is the shared state;
 * a query enters it before its send and leaves when answered, failed, found ended or swept.
 */
#include "console/network/AgentQueryHub.h"

#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "net/AgentDatagram.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace horalis {
namespace dg = agent_datagram;
using asio::ip::udp;

namespace {

// A thousand answers arriving together must not overflow the socket's queue.
constexpr int ReceiveBufferBytes = 1 << 20;
// Room for a whole answer and then some; longer datagrams are cut, as a
// receive of a fixed size would cut them.
constexpr std::size_t ReceiveRoom = 512;

using EndpointKey = std::pair<std::uint32_t, std::uint16_t>;

// Only IPv4 endpoints may be passed: to_v4 throws for any other address.
EndpointKey KeyOf(const udp::endpoint& endpoint) {
    return {endpoint.address().to_v4().to_uint(), endpoint.port()};
}

} // namespace

// The socket, the receiving thread and the queries waiting for answers.
// The socket is used on the receiving thread only, once it runs.
struct TAgentQueryHub::Core {
    using Clock = TAgentQuery::Clock;

    ~Core() {
        // Releasing the guard and stopping the context lets run() return; the join then ensures no
        // handler touches the socket or timer while they are destroyed.
        guard.reset();
        io.stop();
        if (thread.joinable())
            thread.join();
        std::lock_guard lock(mutex);
        // Queries still registered are failed, so their holders stop waiting at once instead of
        // running into the send limit or answer time.
        for (auto& [key, query] : pending)
            query->Complete(TAgentQuery::State::Failed,
                            "Error receiving data: the agent queries were stopped");
        pending.clear();
    }

    void Receive() {
        socket.async_receive_from(
            asio::buffer(buffer), sender, [this](const std::error_code& error, std::size_t size) {
                // An abort or a closed socket ends the receive chain; any other error only skips
                // this datagram.
                if (error == asio::error::operation_aborted || !socket.is_open())
                    return;
                if (!error && sender.address().is_v4())
                    OnDatagram(std::string_view(buffer.data(), size), KeyOf(sender));
                Receive();
            });
    }

    void OnDatagram(std::string_view data, const EndpointKey& from) {
        const dg::Reply reply = dg::ParseReply(data);
        // A datagram that does not parse, has a tag other than four bytes long or is not the reply
        // tag is dropped.
        if (!reply.valid || reply.tagLength != 4 || reply.tag != dg::ReplyTag)
            return;
        // Copied under the lock and tried without it, because Complete and Forget lock again and a
        // std::mutex cannot be taken twice by one thread.
        std::vector<std::shared_ptr<TAgentQuery>> candidates;
        {
            std::lock_guard lock(mutex);
            for (auto [it, end] = pending.equal_range(from); it != end; ++it)
                candidates.push_back(it->second);
        }
        // Only a query whose challenge went into the answer's key can read it.
        for (const auto& query : candidates) {
            try {
                // The key is the SHA-1 hex of the session text, the reply's challenge and the
                // query's challenge, joined in that order.
                const std::string key =
                    SHA1Hex(query->SessionText() + reply.challenge + query->Challenge());
                const std::string plain = DecipherText(reply.answer, key);
                const auto at = plain.find("VER: ");
                if (at == std::string::npos)
                    continue;
                // A query that has already ended, such as one cancelled meanwhile, refuses the
                // result, and the next candidate is tried.
                if (query->Complete(TAgentQuery::State::Answered, plain.substr(at + 5))) {
                    Forget(from, query.get());
                    return;
                }
            } catch (const std::exception&) {
                // Not an answer to this query.
            }
        }
    }

    void Send(const std::shared_ptr<TAgentQuery>& query, const udp::endpoint& to) {
        // A query that ended before its turn is dropped without sending.
        if (query->CurrentState() != TAgentQuery::State::Pending) {
            Forget(KeyOf(to), query.get());
            return;
        }
        const std::string request = dg::BuildRequest(query->Challenge(), dg::VersionQuery);
        std::error_code error;
        socket.send_to(asio::buffer(request), to, 0, error);
        if (error) {
            query->Complete(TAgentQuery::State::Failed, "Error sending data: " + error.message());
            Forget(KeyOf(to), query.get());
            return;
        }
        // The answer time starts only now that the datagram has left.
        query->MarkSent(Clock::now());
        // Answer times all have one length and sends happen in order here,
        // so a later query never ends before the one the sweeper waits for.
        if (!sweeperArmed)
            ArmSweeper(query->Deadline());
    }

    void ArmSweeper(Clock::time_point when) {
        sweeperArmed = true;
        // One timer serves all queries; sweeperArmed, touched only on this thread, keeps Send from
        // re-arming it while a wait is outstanding.
        sweeper.expires_at(when);
        sweeper.async_wait([this](const std::error_code& error) {
            sweeperArmed = false;
            if (error != asio::error::operation_aborted)
                Sweep();
        });
    }

    // Ends the queries whose answer time is over, so that a result picked up
    // later is there without waiting and nobody's query lingers here.
    void Sweep() {
        const auto now = Clock::now();
        std::optional<Clock::time_point> next;
        {
            std::lock_guard lock(mutex);
            for (auto it = pending.begin(); it != pending.end();) {
                TAgentQuery& query = *it->second;
                // Queries that ended elsewhere, for example as Silent from their own Wait, are
                // only removed.
                if (query.CurrentState() != TAgentQuery::State::Pending) {
                    it = pending.erase(it);
                    continue;
                }
                // Unsent queries get no deadline yet; their Send arms the timer if it is idle.
                if (query.IsSent()) {
                    const auto deadline = query.Deadline();
                    if (deadline <= now) {
                        query.Complete(TAgentQuery::State::Silent, "");
                        it = pending.erase(it);
                        continue;
                    }
                    if (!next || deadline < *next)
                        next = deadline;
                }
                ++it;
            }
        }
        // With no sent query left waiting, the timer stays idle until the next Send.
        if (next)
            ArmSweeper(*next);
    }

    void Forget(const EndpointKey& key, const TAgentQuery* query) {
        std::lock_guard lock(mutex);
        // Several queries may share one endpoint; only the entry holding this very query is
        // erased.
        for (auto [it, end] = pending.equal_range(key); it != end; ++it) {
            if (it->second.get() == query) {
                pending.erase(it);
                return;
            }
        }
    }

    // A concurrency hint of one: all handlers run on the single thread that Open starts.
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    udp::socket socket{io};
    asio::steady_timer sweeper{io};
    bool sweeperArmed = false;              // receiving thread only
    std::array<char, ReceiveRoom> buffer{}; // likewise
    udp::endpoint sender;                   // likewise
    std::thread thread;

    mutable std::mutex mutex; // guards what follows
    bool open = false;
    std::uint16_t localPort = 0;
    // A multimap, because one agent may have several queries outstanding at once.
    std::multimap<EndpointKey, std::shared_ptr<TAgentQuery>> pending;
};

std::shared_ptr<TAgentQueryHub> TAgentQueryHub::Shared() {
    static const auto hub = std::make_shared<TAgentQueryHub>();
    return hub;
}

TAgentQueryHub::TAgentQueryHub() : TAgentQueryHub(Options{}) {}

TAgentQueryHub::TAgentQueryHub(Options options)
    : m_options(options), m_core(std::make_unique<Core>()) {}

TAgentQueryHub::~TAgentQueryHub() = default;

bool TAgentQueryHub::Open(std::string& error) {
    Core& core = *m_core;
    std::lock_guard lock(core.mutex);
    // Once the socket is open, later calls only check this flag.
    if (core.open)
        return true;
    try {
        core.socket.open(udp::v4());
        std::error_code ignored;
        core.socket.set_option(asio::socket_base::receive_buffer_size(ReceiveBufferBytes), ignored);
        // Port 0 lets the system pick a free port, which is read back for LocalPort.
        core.socket.bind(udp::endpoint(udp::v4(), 0));
        core.localPort = core.socket.local_endpoint().port();
        core.Receive();
        core.thread = std::thread([&core] { core.io.run(); });
        core.open = true;
        return true;
    } catch (const std::exception& e) {
        std::error_code ignored;
        // Closed again so the next Open starts over; open stays false.
        core.socket.close(ignored);
        error = e.what();
        return false;
    }
}

std::shared_ptr<TAgentQuery> TAgentQueryHub::StartVersionQuery(const std::string& address,
                                                               std::uint16_t port,
                                                               const std::string& sessionText,
                                                               std::string& error) {
    if (!Open(error))
        return nullptr;
    std::error_code parseError;
    const auto ip = asio::ip::make_address_v4(address, parseError);
    if (parseError) {
        error = "Not an IPv4 address: " + address;
        return nullptr;
    }
    auto query =
        std::make_shared<TAgentQuery>(ip.to_string(), port, RandomText(dg::ChallengeLength),
                                      sessionText, m_options.answerTimeout);
    const udp::endpoint to(ip, port);
    {
        std::lock_guard lock(m_core->mutex);
        // Registered before the send is posted, so a reply can find the query as soon as the
        // datagram leaves.
        m_core->pending.emplace(KeyOf(to), query);
    }
    // Posted because the socket is used only on the receiving thread; the query is returned still
    // Pending and unsent.
    asio::post(m_core->io, [core = m_core.get(), query, to] { core->Send(query, to); });
    return query;
}

std::size_t TAgentQueryHub::PendingQueries() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->pending.size();
}

std::uint16_t TAgentQueryHub::LocalPort() const {
    std::lock_guard lock(m_core->mutex);
    return m_core->localPort;
}

} // namespace horalis
