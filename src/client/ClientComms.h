#pragma once

#include "core/ThisProduct.h"
#include "core/TimeTemplate.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace horalis {

class LineChannel;

// The agent's side of one conversation with the template server: proves it
// is a genuine agent, names the user and the PC, and takes up to two
// templates (the user's, then the PC's). One object per fetch.
class TClientComms {
public:
    // For resolving the server's name, and again for each of its addresses
    // (tried in turn until one takes the connection).
    static constexpr std::chrono::milliseconds ConnectTimeLimit{3000};
    // A server that stops answering in the middle of the conversation must
    // not hold the agent forever.
    static constexpr std::chrono::milliseconds DefaultReadTimeLimit{30000};
    static constexpr int ChallengeLength = 64;
    static constexpr const char* Greeting = "Tellwright HoralisServerService";
    // Largest template block accepted; real ones are a few KiB.
    static constexpr std::size_t MaxTemplateSize = TTimeTemplate::MaxFileSize;

    enum OfferKind { UserOffer = 0, PCOffer = 1 };
    // Asked before each download; unset: every offered template is taken.
    using OfferTemplate = std::function<bool(int kind, const std::string& name, int revision)>;

    TClientComms();
    ~TClientComms();
    TClientComms(const TClientComms&) = delete;
    TClientComms& operator=(const TClientComms&) = delete;

    void SetUserName(std::string value) { m_userName = std::move(value); }
    void SetPCName(std::string value) { m_pcName = std::move(value); }
    void SetHost(std::string value) { m_host = std::move(value); }
    void SetPort(int value) { m_port = value; }
    void SetReadTimeLimit(std::chrono::milliseconds value) { m_readTimeLimit = value; }
    // The fixed text shared with the server.
    void SetSessionText(std::string value) { m_sessionText = std::move(value); }
    // "major.minor.release.build" of this program, sent in the proof.
    void SetClientVersion(std::string value) { m_clientVersion = std::move(value); }
    OfferTemplate OnOfferTemplate;

    const std::string& UserName() const { return m_userName; }
    const std::string& PCName() const { return m_pcName; }
    const std::string& Host() const { return m_host; }
    int Port() const { return m_port; }

    // Runs the conversation on `executor` (which must run one handler at a
    // time); true on success, false with ErrorText() set. Never throws.
    asio::awaitable<bool> RequestTemplatesAsync(asio::any_io_executor executor);
    // The same, blocking the caller on a private event loop.
    bool RequestTemplates();
    // The conversation itself on a channel already open to the server:
    // true on success, false with ErrorText() set. Never throws.
    // RequestTemplatesAsync runs it on its connection; a channel in memory
    // drives it without a socket.
    asio::awaitable<bool> Converse(LineChannel& channel);
    // Ends a conversation in progress at once (it fails). Call on the
    // conversation's executor.
    void Cancel();

    const std::string& ErrorText() const { return m_errorText; }
    bool HasUserTemplate() const { return m_hasUserTemplate; }
    bool HasPCTemplate() const { return m_hasPCTemplate; }
    const std::string& UserTemplateName() const { return m_userTemplateName; }
    int UserTemplateRevision() const { return m_userTemplateRevision; }
    const std::string& PCTemplateName() const { return m_pcTemplateName; }
    int PCTemplateRevision() const { return m_pcTemplateRevision; }
    TTimeTemplate& UserTemplate() { return m_userTemplate; }
    TTimeTemplate& PCTemplate() { return m_pcTemplate; }
    // The streams as received.
    const std::string& UserTemplateStream() const { return m_userStream; }
    const std::string& PCTemplateStream() const { return m_pcStream; }

    // A revision line as a number; -1 when it is not one.
    static int ParseRevision(const std::string& line);

private:
    struct Offer {
        int kind;
        bool& has;
        std::string& name;
        int& revision;
        TTimeTemplate& target;
        std::string& stream;
    };
    asio::awaitable<void> TakeOffer(LineChannel& channel, Offer offer);

    std::string m_userName;
    std::string m_pcName;
    std::string m_host;
    int m_port = DefaultServerPort;
    std::chrono::milliseconds m_readTimeLimit = DefaultReadTimeLimit;
    std::string m_sessionText;
    std::string m_clientVersion;

    std::string m_errorText;
    bool m_hasUserTemplate = false;
    bool m_hasPCTemplate = false;
    std::string m_userTemplateName;
    int m_userTemplateRevision = 0;
    std::string m_pcTemplateName;
    int m_pcTemplateRevision = 0;
    TTimeTemplate m_userTemplate;
    TTimeTemplate m_pcTemplate;
    std::string m_userStream;
    std::string m_pcStream;

    // Set while connecting or talking, so Cancel can reach them.
    std::function<void()> m_cancel;
};

} // namespace horalis
