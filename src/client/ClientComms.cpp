#include "client/ClientComms.h"

#include "core/ByteStream.h"
#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"
#include "net/TcpLineChannel.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <charconv>
#include <exception>
#include <iterator>
#include <memory>
#include <system_error>

namespace horalis {

namespace {

// One connection being made: shared with the time limit's pending wait, which
// may run after the conversation's frame is gone.
struct Connecting {
    explicit Connecting(const asio::any_io_executor& executor)
        : socket(executor), resolver(executor), limit(executor) {}
    void Abort() {
        resolver.cancel();
        std::error_code ignored;
        socket.close(ignored);
    }
    asio::ip::tcp::socket socket;
    asio::ip::tcp::resolver resolver;
    asio::steady_timer limit;
    int step = 0; // the resolve, then one per address
    bool timedOut = false;
    bool cancelled = false;
};

// Gives the next step (the resolve, or one address) the connection time
// limit; the end of an earlier step's limit, already on its way, is ignored.
void StartStep(const std::shared_ptr<Connecting>& connecting) {
    const int step = ++connecting->step;
    connecting->timedOut = false;
    connecting->limit.expires_after(TClientComms::ConnectTimeLimit);
    connecting->limit.async_wait([connecting, step](const std::error_code& error) {
        if (error || connecting->step != step)
            return;
        connecting->timedOut = true;
        connecting->Abort();
    });
}

} // namespace

TClientComms::TClientComms() : m_sessionText(DefaultSessionText) {}

TClientComms::~TClientComms() = default;

int TClientComms::ParseRevision(const std::string& line) {
    int value = 0;
    const char* begin = line.data();
    const char* end = line.data() + line.size();
    if (begin != end && *begin == '+')
        ++begin;
    const auto [ptr, error] = std::from_chars(begin, end, value);
    if (begin == end || error != std::errc() || ptr != end)
        return -1;
    return value;
}

void TClientComms::Cancel() {
    if (m_cancel)
        m_cancel();
}

asio::awaitable<void> TClientComms::TakeOffer(LineChannel& channel, Offer offer) {
    if (co_await channel.ReadLine() != "Y")
        co_return; // no template of this kind; nothing is answered
    offer.name = co_await channel.ReadLine();
    offer.revision = ParseRevision(co_await channel.ReadLine());
    const bool wanted = !OnOfferTemplate || OnOfferTemplate(offer.kind, offer.name, offer.revision);
    if (!wanted) {
        channel.WriteLine("N");
        co_return;
    }
    offer.has = true;
    channel.WriteLine("Y");
    offer.stream = co_await channel.ReadBlock(MaxTemplateSize);
    // A stream that does not load leaves the template empty; it still
    // counts as received.
    try {
        ByteReader reader(offer.stream);
        offer.target.LoadFromStream(reader);
    } catch (const std::exception&) {
    }
}

asio::awaitable<bool> TClientComms::RequestTemplatesAsync(asio::any_io_executor executor) {
    m_hasUserTemplate = false;
    m_hasPCTemplate = false;
    m_errorText.clear();
    if (m_userName.empty() || m_pcName.empty()) {
        m_errorText = "No details specified";
        co_return false;
    }

    // Connecting: the name's addresses, then each of them in turn, every step
    // within the connection time limit of its own. Several servers may share
    // one name (round robin): one that is down, refusing or silent, costs at
    // most that limit before the next address is tried.
    auto connecting = std::make_shared<Connecting>(executor);
    m_cancel = [connecting] {
        connecting->cancelled = true;
        connecting->Abort();
    };
    std::error_code error;
    if (m_host.empty()) {
        error = std::make_error_code(std::errc::invalid_argument);
    } else {
        StartStep(connecting);
        const auto endpoints = co_await connecting->resolver.async_resolve(
            m_host, std::to_string(m_port), asio::redirect_error(asio::use_awaitable, error));
        if (connecting->timedOut)
            error = std::make_error_code(std::errc::timed_out);
        // Connected, or cancelled: the round ends. Otherwise the next
        // address is tried, and the last one's failure is the one told.
        for (auto entry = endpoints.begin(); !error && entry != endpoints.end(); ++entry) {
            std::error_code attempt;
            std::error_code ignored;
            connecting->socket.close(ignored); // the previous address's attempt
            StartStep(connecting);
            co_await connecting->socket.async_connect(
                entry->endpoint(), asio::redirect_error(asio::use_awaitable, attempt));
            if (connecting->timedOut)
                attempt = std::make_error_code(std::errc::timed_out);
            if (!attempt || connecting->cancelled || std::next(entry) == endpoints.end()) {
                error = attempt;
                break;
            }
        }
        connecting->limit.cancel();
    }
    if (error) {
        m_cancel = nullptr;
        m_errorText =
            "Cannot establish connection: " +
            (m_host.empty() ? std::string("no server host name is set") : error.message());
        co_return false;
    }
    if (!connecting->socket.is_open()) {
        m_cancel = nullptr;
        m_errorText = "Cannot establish connection";
        co_return false;
    }

    TcpLineChannel channel(std::move(connecting->socket), m_readTimeLimit);
    m_cancel = [&channel] { channel.Close(); };
    const bool ok = co_await Converse(channel);
    m_cancel = nullptr;
    channel.Close();
    co_return ok;
}

asio::awaitable<bool> TClientComms::Converse(LineChannel& channel) {
    bool ok = false;
    try {
        const std::string greeting = co_await channel.ReadLine();
        if (greeting != Greeting) {
            m_errorText = "Expected Greeting message, received: " + greeting;
        } else {
            co_await channel.ReadLine(); // the empty line after the greeting
            channel.WriteLine("GET");
            const std::string serverChallenge = co_await channel.ReadLine();
            const std::string clientChallenge = RandomText(ChallengeLength);
            channel.WriteLine(clientChallenge);
            const std::string key = SHA1Hex(m_sessionText + serverChallenge + clientChallenge);
            channel.WriteLine(EncipherText("VER: " + m_clientVersion, key));
            // Only a server that knows the session text can answer "OK" under
            // this key; an empty answer would let any peer hand us templates.
            const std::string answer = DecipherText(co_await channel.ReadLine(), key);
            if (answer.rfind("OK", 0) != 0) {
                m_errorText = "Invalid response from Server";
            } else {
                channel.WriteLine(m_userName);
                channel.WriteLine(m_pcName);
                const std::string reply = co_await channel.ReadLine();
                if (reply != "OK") {
                    m_errorText = "Unexpected response to GET command: " + reply;
                } else {
                    co_await TakeOffer(channel,
                                       {UserOffer, m_hasUserTemplate, m_userTemplateName,
                                        m_userTemplateRevision, m_userTemplate, m_userStream});
                    co_await TakeOffer(channel, {PCOffer, m_hasPCTemplate, m_pcTemplateName,
                                                 m_pcTemplateRevision, m_pcTemplate, m_pcStream});
                    co_await channel.Flush();
                    ok = true;
                }
            }
        }
    } catch (const std::exception& failure) {
        m_errorText = std::string("FAIL: ") + failure.what();
    }
    co_return ok;
}

bool TClientComms::RequestTemplates() {
    asio::io_context io;
    bool result = false;
    asio::co_spawn(
        io,
        [this, &io, &result]() -> asio::awaitable<void> {
            result = co_await RequestTemplatesAsync(io.get_executor());
        },
        asio::detached);
    io.run();
    return result;
}

} // namespace horalis
