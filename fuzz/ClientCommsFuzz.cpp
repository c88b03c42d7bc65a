// Drives the agent's side of a template fetch with arbitrary server bytes,
// in memory: whatever answers on the server's port may send anything.
//
// Input: one option byte, then what the server sends. A line that is just
// "\x02" stands for the server's valid answer to the agent's proof (under
// the key made of the third line received, the server's challenge, and the
// agent's challenge), so the fuzzer also reaches the offers and the template
// blocks; what follows it arrives once the agent waits for that answer. The
// option's low bits decline the user's or the PC's offer.
//
// Checked beyond not crashing: the conversation ends, it fails exactly when
// it gives a reason, and what the agent sends stays within its few lines.
#include "FuzzCheck.h"
#include "client/ClientComms.h"
#include "core/TextCipher.h"
#include "net/MemoryLineChannel.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

using namespace horalis;

namespace {

const char* const SessionText = "Horalis.session.proof.2026A!";

// The input cut at each line "\x02" (CR before the LF optional); the
// marker lines themselves are dropped.
std::vector<std::string> SplitAtProofs(std::string_view data) {
    std::vector<std::string> pieces(1);
    while (!data.empty()) {
        const auto end = data.find('\n');
        const auto line = data.substr(0, end == std::string_view::npos ? data.size() : end + 1);
        data.remove_prefix(line.size());
        if (line == "\x02\n" || line == "\x02\r\n")
            pieces.emplace_back();
        else
            pieces.back() += line;
    }
    return pieces;
}

// Line `index` (from 0) of `text` as a line channel reads it: up to LF, a CR
// right before it dropped. Empty when there are not that many lines.
std::string LineAt(std::string_view text, std::size_t index, std::string_view end = "\n") {
    for (std::size_t i = 0;; ++i) {
        const auto at = text.find(end);
        if (at == std::string_view::npos)
            return {};
        if (i == index) {
            std::string line(text.substr(0, at));
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return line;
        }
        text.remove_prefix(at + end.size());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::uint8_t option = data[0];
    const auto pieces =
        SplitAtProofs(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    std::size_t next = 1;
    std::string received = pieces[0]; // everything the agent was given so far

    MemoryLineChannel channel(pieces[0]);
    channel.SetOnStarved([&](MemoryLineChannel& c) {
        if (next >= pieces.size())
            return;
        const std::string serverChallenge = LineAt(received, 2);
        const std::string clientChallenge = LineAt(c.Sent(), 1, "\r\n");
        const std::string key = SHA1Hex(SessionText + serverChallenge + clientChallenge);
        const std::string more = EncipherText("OK 1.2.3.4", key) + "\r\n" + pieces[next++];
        received += more;
        c.AddInput(more);
    });

    TClientComms comms;
    comms.SetUserName("alice");
    comms.SetPCName("pc1.example.test");
    comms.SetSessionText(SessionText);
    comms.SetClientVersion("1.2.3.4");
    int offers = 0;
    comms.OnOfferTemplate = [&](int kind, const std::string&, int) {
        ++offers;
        return (option & (1 << kind)) == 0;
    };

    bool ended = false;
    bool ok = false;
    asio::io_context io;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            ok = co_await comms.Converse(channel);
            ended = true;
        },
        asio::detached);
    io.run();
    if (std::getenv("CLIENT_FUZZ_PRINT") != nullptr)
        std::fprintf(stderr, "ok %d, user %d (%zu bytes), pc %d (%zu bytes), error \"%s\"\n", ok,
                     comms.HasUserTemplate(), comms.UserTemplateStream().size(),
                     comms.HasPCTemplate(), comms.PCTemplateStream().size(),
                     comms.ErrorText().c_str());
    Check(ended);
    Check(ok == comms.ErrorText().empty());
    Check(offers <= 2);
    Check(!comms.HasUserTemplate() || (option & 1) == 0);
    Check(!comms.HasPCTemplate() || (option & 2) == 0);
    Check(comms.UserTemplateStream().size() <= TClientComms::MaxTemplateSize);
    Check(comms.PCTemplateStream().size() <= TClientComms::MaxTemplateSize);
    // GET, the challenge, the proof, the two names and two answers.
    Check(channel.Sent().size() <= 7 * 200);
    return 0;
}
