// Drives the server's session handler with arbitrary client bytes, in memory.
//
// Input: one option byte, then chunks separated by "\x01"; the first chunk
// is there from the start, each further one arrives when the server waits
// for more. A chunk "\x02" answers the server's last challenge with a valid
// client challenge and proof, so the fuzzer also reaches the names, the
// look-up and the offers. The option byte decides what the look-up finds.
//
// Checked beyond not crashing: the session ends, and what the server sends
// stays proportional to what it was sent.
#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "net/MemoryLineChannel.h"
#include "server/SessionHandler.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace horalis;

namespace {

const char* const SessionText = "Horalis.session.proof.2026A!";

class FuzzSource : public ITemplateSource {
public:
    explicit FuzzSource(std::uint8_t option) : m_option(option) {}
    asio::awaitable<TemplateFetchResult> Fetch(std::string userName, std::string) override {
        TemplateFetchResult result;
        result.succeeded = (m_option & 1) == 0;
        result.errorText = "fuzz failure";
        result.userTemplateFound = (m_option & 2) != 0;
        result.pcTemplateFound = (m_option & 4) != 0;
        result.userTemplate.SetTemplateName(userName.substr(0, 100));
        result.userTemplate.SetRevision(m_option);
        result.userTemplate.URLs().push_back(userName.substr(0, 100));
        result.pcTemplate.SetTemplateName("pc");
        co_return result;
    }

private:
    std::uint8_t m_option;
};

class CountingLog : public ISessionLog {
public:
    void LogWrite(std::string_view message, std::string_view peer) override {
        bytes += message.size() + peer.size();
    }
    bool LogSwitch(bool on, bool, std::int64_t) override { return on; }
    std::size_t bytes = 0;
};

std::vector<std::string> SplitChunks(std::string_view data) {
    std::vector<std::string> chunks;
    for (;;) {
        const auto at = data.find('\x01');
        chunks.emplace_back(data.substr(0, at));
        if (at == std::string_view::npos)
            return chunks;
        data.remove_prefix(at + 1);
    }
}

// The last complete line the server sent.
std::string LastLine(const std::string& sent) {
    if (sent.size() < 2)
        return {};
    const auto end = sent.rfind("\r\n");
    const auto start = sent.rfind("\r\n", end == 0 ? 0 : end - 1);
    return start == std::string::npos ? sent.substr(0, end)
                                      : sent.substr(start + 2, end - start - 2);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t option = data[0];
    const auto chunks =
        SplitChunks(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    std::size_t next = 1;

    MemoryLineChannel channel(chunks[0]);
    channel.SetOnStarved([&](MemoryLineChannel& c) {
        if (next >= chunks.size())
            return;
        const std::string& chunk = chunks[next++];
        if (chunk == "\x02") {
            const std::string serverChallenge = LastLine(c.Sent());
            const std::string clientChallenge = RandomText(64);
            const std::string key = SHA1Hex(SessionText + serverChallenge + clientChallenge);
            c.AddInput(clientChallenge + "\r\n" + EncipherText("VER: 1.0.0.1", key) + "\r\n");
        } else {
            c.AddInput(chunk);
        }
    });

    FuzzSource source(option);
    CountingLog log;
    SessionHandler handler({SessionText, "Horalis server version proof text, build 1.", "1.2.3.4"},
                           source, log);
    SessionState state;
    bool ended = false;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            co_await handler.Serve(channel, "127.0.0.1", state);
            ended = true;
        },
        asio::detached);
    io.run();
    if (!ended)
        std::abort();
    if (std::getenv("SESSION_FUZZ_PRINT") != nullptr)
        std::fwrite(channel.Sent().data(), 1, channel.Sent().size(), stderr);
    // Each input line earns at most a challenge, an enciphered answer, an
    // offer and a small template; a proof chunk at most the same again.
    const std::size_t inputLines = size + 1;
    if (channel.Sent().size() > 64 + inputLines * 600)
        std::abort();
    return 0;
}
