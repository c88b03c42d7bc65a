// The fetch conversation on a channel in memory, without a socket: what the
// agent sends, line by line, and what it takes.
#include "client/ClientComms.h"
#include "core/ByteStream.h"
#include "core/TextCipher.h"
#include "net/MemoryLineChannel.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace horalis {
namespace {

// Both sides derive the session key from this text, so the scripted server side below can answer
// under the same key as the agent.
const std::string SessionText = "Horalis.session.proof.2026A!";
const std::string ServerChallenge(64, 'S');

// Splits on CRLF and drops any text after the last CRLF, so only complete lines count. For
// example, "GET\r\nab" gives ["GET"].
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (auto end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// A template block is a 4-byte big-endian length followed by the stream. For example, a 300-byte
// stream is preceded by the bytes 00 00 01 2C.
std::string BlockOf(const TTimeTemplate& tmpl) {
    std::string stream;
    ByteWriter writer(stream);
    tmpl.SaveToStream(writer);
    std::string block(4, '\0');
    for (int i = 0; i < 4; ++i)
        block[static_cast<std::size_t>(3 - i)] = static_cast<char>(stream.size() >> (8 * i));
    return block + stream;
}

TEST(ClientCommsConverseTest, TakesTheOfferedTemplateFromAChannelInMemory) {
    TTimeTemplate offered;
    offered.SetTemplateName("Pupils");
    offered.SetRevision(12);
    offered.URLs().push_back("games.example");

    // The server's side: the greeting and its challenge, then, once the
    // agent has sent its proof, the answer under the key and the offers.
    MemoryLineChannel channel(std::string("Tellwright HoralisServerService\r\n\r\n") +
                              ServerChallenge + "\r\n");
    std::string key;
    // The callback runs whenever the agent waits for input that is not there. It answers once,
    // when the agent has sent GET, its challenge and its enciphered proof, and the non-empty key
    // keeps it from answering twice.
    channel.SetOnStarved([&](MemoryLineChannel& c) {
        const auto sent = Lines(c.Sent());
        if (!key.empty() || sent.size() < 3)
            return;
        // The key is SHA1Hex of the session text, then the server's challenge, then the agent's
        // challenge (sent[1]).
        key = SHA1Hex(SessionText + ServerChallenge + sent[1]);
        EXPECT_EQ(DecipherText(sent[2], key), "VER: 1.2.3.4");
        // The reply holds the enciphered OK, OK for the look-up, and a user offer with name,
        // revision and block. After that comes a PC offer, which is declined, so no block follows
        // it.
        c.AddInput(EncipherText("OK 1.2.3.4", key) + "\r\nOK\r\nY\r\nPupils\r\n12\r\n" +
                   BlockOf(offered) + "Y\r\nLibrary\r\n4\r\n");
    });

    TClientComms comms;
    comms.SetUserName("alice");
    comms.SetPCName("pc1.example.test");
    comms.SetSessionText(SessionText);
    comms.SetClientVersion("1.2.3.4");
    comms.OnOfferTemplate = [](int kind, const std::string&, int) {
        return kind == TClientComms::UserOffer;
    };
    bool ok = false;
    asio::io_context io;
    // Converse runs as a coroutine, and io.run returns once it has finished.
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { ok = co_await comms.Converse(channel); },
        asio::detached);
    io.run();

    ASSERT_TRUE(ok) << comms.ErrorText();
    EXPECT_TRUE(comms.ErrorText().empty());
    const auto sent = Lines(channel.Sent());
    // The seven lines are GET, challenge, proof, user name, PC name, and then the answers to the
    // two offers.
    ASSERT_EQ(sent.size(), 7u) << channel.Sent();
    EXPECT_EQ(sent[0], "GET");
    EXPECT_EQ(sent[1].size(), static_cast<std::size_t>(TClientComms::ChallengeLength));
    EXPECT_EQ(sent[3], "alice");
    EXPECT_EQ(sent[4], "pc1.example.test");
    EXPECT_EQ(sent[5], "Y"); // the user's template is wanted
    EXPECT_EQ(sent[6], "N"); // the PC's is not
    EXPECT_TRUE(comms.HasUserTemplate());
    EXPECT_EQ(comms.UserTemplateName(), "Pupils");
    EXPECT_EQ(comms.UserTemplateRevision(), 12);
    EXPECT_EQ(comms.UserTemplate().URLs(), offered.URLs());
    EXPECT_FALSE(comms.HasPCTemplate());
    // The declined PC offer's name is still recorded.
    EXPECT_EQ(comms.PCTemplateName(), "Library");
}

} // namespace
} // namespace horalis
