/*
 * Unit tests of SessionHandler that run entirely in memory, with no sockets. Each test builds a
 * ScriptedClient around a MemoryLineChannel and a SessionRun that holds a fake template source and
 * a recording log, then drives SessionHandler::Serve to its end on a private asio io_context.
 * Whenever the server starves for input, the channel runs the client's next scripted step. That
 * step reads what the server has sent so far with NextLine or NextBlock and queues answers with
 * Send. Once the steps run out, no further input arrives and Serve returns. Afterwards each test
 * checks the bytes sent, the log lines and batches, the log switch calls and the source requests.
 */
#include "server/SessionHandler.h"

#include "core/ByteStream.h"
#include "core/RandomText.h"
#include "core/TextCipher.h"
#include "net/MemoryLineChannel.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <utility>
#include <vector>

namespace horalis {
namespace {

const char* const SessionText = "Horalis.session.proof.2026A!";
// The key base for GETVER replies, used in place of SessionText. It is checked for leaks in the
// same way.
const char* const VersionText = "Horalis server version proof text, build 1.";
// Returned after "OK " in a successful authentication reply and, enciphered, as the answer to
// GETVER.
const char* const ServerVersion = "3.1.4.1";

// Hands out the same preset `result` on every fetch and records each user and computer name pair
// in call order. Tests use the record to check the names passed and that a failed proof fetches
// nothing.
class FakeSource : public ITemplateSource {
public:
    asio::awaitable<TemplateFetchResult> Fetch(std::string userName,
                                               std::string computerName) override {
        requests.emplace_back(std::move(userName), std::move(computerName));
        co_return result;
    }
    TemplateFetchResult result;
    std::vector<std::pair<std::string, std::string>> requests;
};

class RecordingLog : public ISessionLog {
public:
    void LogWrite(std::string_view message, std::string_view peer) override {
        lines.emplace_back(peer.empty() ? std::string(message)
                                        : "[" + std::string(peer) + "] " + std::string(message));
    }
    // Records only the size of each batch and then hands the batch to the base
    // ISessionLog::LogLines. This lets the grouping of lines be checked apart from their text.
    void LogLines(const std::vector<SessionLogLine>& batch) override {
        batches.push_back(batch.size());
        ISessionLog::LogLines(batch);
    }
    // Records every switch request. The returned `switchSucceeds` decides which of the two reply
    // texts the server sends.
    bool LogSwitch(bool on, bool store, std::int64_t maxSize) override {
        switches.push_back({on, store, maxSize});
        return switchSucceeds;
    }
    struct Switch {
        bool on;
        bool store;
        std::int64_t maxSize;
    };
    std::vector<std::string> lines;
    std::vector<std::size_t> batches; // lines per LogLines call
    std::vector<Switch> switches;
    bool switchSucceeds = true;
};

// The client's end of an in-memory conversation: reads what the server sent
// and answers, one scripted step each time the server waits for input.
class ScriptedClient {
public:
    using Step = std::function<void(ScriptedClient&)>;

    // `firstInput` is already waiting when the server starts reading. Each step is removed from
    // the queue before it runs, so it runs at most once. With no steps left the callback adds
    // nothing, which the server meets as the peer having gone.
    ScriptedClient(std::string firstInput, std::vector<Step> steps)
        : m_channel(firstInput), m_steps(steps.begin(), steps.end()) {
        m_channel.SetOnStarved([this](MemoryLineChannel&) {
            if (m_steps.empty())
                return;
            Step step = std::move(m_steps.front());
            m_steps.pop_front();
            step(*this);
        });
    }

    // Scans everything sent so far from `m_position` for the next CR LF and moves past it. For
    // example, with "A\r\nB\r\n" sent and the position at 0, it returns "A" and moves to 3.
    // Without a complete line it records a non-fatal failure and returns "" without moving, so the
    // test goes on.
    std::string NextLine() {
        const std::string& sent = m_channel.Sent();
        const auto end = sent.find("\r\n", m_position);
        if (end == std::string::npos) {
            ADD_FAILURE() << "server sent no further line";
            return {};
        }
        std::string line = sent.substr(m_position, end - m_position);
        m_position = end + 2;
        return line;
    }
    // Reads a block framed by a four-byte big-endian length. For example, the prefix bytes 00 00
    // 01 02 give 258, and the next 258 bytes are the block. Fewer than four unread bytes counts as
    // a failure.
    std::string NextBlock() {
        const std::string& sent = m_channel.Sent();
        if (sent.size() < m_position + 4) {
            ADD_FAILURE() << "server sent no block";
            return {};
        }
        const std::uint32_t length = (std::uint32_t(std::uint8_t(sent[m_position])) << 24) |
                                     (std::uint32_t(std::uint8_t(sent[m_position + 1])) << 16) |
                                     (std::uint32_t(std::uint8_t(sent[m_position + 2])) << 8) |
                                     std::uint32_t(std::uint8_t(sent[m_position + 3]));
        std::string block = sent.substr(m_position + 4, length);
        m_position += 4 + length;
        return block;
    }
    // True only when every sent byte has been consumed. Tests use it to prove the server sent
    // nothing beyond what they read.
    bool AllRead() const { return m_position == m_channel.Sent().size(); }
    // Only queues the line. The server sees it at its next read.
    void Send(const std::string& line) { m_channel.AddInput(line + "\r\n"); }

    // Greeting, then the challenge handshake of "GET" with `proofText`.
    // Returns the session key.
    std::string Authenticate(const std::string& proofText, bool withGreeting = true) {
        // The greeting is a name line and an empty line, sent once per connection. A second
        // exchange on the same connection therefore has to skip it.
        if (withGreeting) {
            EXPECT_EQ(NextLine(), "Tellwright HoralisServerService");
            EXPECT_EQ(NextLine(), "");
        }
        const std::string serverChallenge = NextLine();
        // The server's challenge is expected to be 64 characters, the same length as the client's
        // own.
        EXPECT_EQ(serverChallenge.size(), 64u);
        const std::string clientChallenge = RandomText(64);
        // Both sides must concatenate in this order: session text, server challenge, then client
        // challenge. Any other order yields a different key and a "Fail" reply.
        const std::string key = SHA1Hex(SessionText + serverChallenge + clientChallenge);
        Send(clientChallenge);
        // The proof travels enciphered under the new key. The key is returned so the test can
        // decipher the server's answer.
        Send(EncipherText(proofText, key));
        return key;
    }

    MemoryLineChannel& Channel() { return m_channel; }

private:
    MemoryLineChannel m_channel;
    std::deque<Step> m_steps;
    std::size_t m_position = 0;
};

// Owns the fakes, the session state and the peer address so they outlive the handler and can be
// inspected after Run. `logControlFrom` lists the non-loopback addresses allowed to switch the
// log.
struct SessionRun {
    FakeSource source;
    RecordingLog log;
    SessionState state;
    std::string peer = "10.1.2.3";
    std::vector<std::string> logControlFrom;

    void Run(ScriptedClient& client) {
        // A fresh handler is built on each Run from the three texts, the fakes and the allow list.
        SessionHandler handler({SessionText, VersionText, ServerVersion}, source, log,
                               logControlFrom);
        asio::io_context io;
        bool ended = false;
        // The coroutine captures locals by reference. They stay alive because io.run() blocks
        // until the coroutine has finished.
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await handler.Serve(client.Channel(), peer, state);
                ended = true;
            },
            asio::detached);
        // io.run() returns once no work is left. `ended` then shows that Serve actually completed
        // rather than stopping while suspended.
        io.run();
        EXPECT_TRUE(ended);
    }
};

// A template whose name and revision tests can recognise in the offer lines and log.
TTimeTemplate MakeTemplate(const std::string& name, int revision) {
    TTimeTemplate t;
    t.SetTemplateName(name);
    t.SetTemplateDesc("desc of " + name);
    t.SetRevision(revision);
    t.URLs().push_back("example.org");
    return t;
}

// The bytes SaveToStream writes for `t`, which is what a downloaded block must equal.
std::string StreamOf(const TTimeTemplate& t) {
    std::string bytes;
    ByteWriter writer(bytes);
    t.SaveToStream(writer);
    return bytes;
}

TEST(SessionHandlerTest, NormalisesReceivedLinesIntoCommands) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"get", "GET"},
        {" GET ", "GET"},
        {"G_ET", "GET"},
        {"\tGeT\x7f\x01", "GET"},
        {"log.on", "LOG.ON"},
        {"Log.Off  ", "LOG.OFF"},
        {"a]b^c`d{e|f}g~h\x80\xff", "ABCDEFGH"},
        {"  [x\\y]  ", "[X\\Y"},
        {"", ""},
        {"  \x1f ", ""},
        {"by e", "BY E"},
    };
    for (const auto& [line, command] : cases)
        EXPECT_EQ(SessionHandler::NormaliseCommand(line), command) << line;
}

// Judged on the raw line with no normalising: "BYE" in any case, followed by the end of the line
// or a space. A tab, a leading space, an underscore or a longer word fails.
TEST(SessionHandlerTest, ListenerTakesByeAndByeWithSpaceInAnyCase) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"BYE", true},     {"bye", true},   {"ByE now", true}, {"BYE ", true}, {"BYE\t", false},
        {"BYEBYE", false}, {" BYE", false}, {"B_YE", false},   {"BY", false},  {"", false},
    };
    for (const auto& [line, bye] : cases)
        EXPECT_EQ(SessionHandler::IsListenerBye(line), bye) << line;
}

// A listener bye ends the connection at once with no command logged. The TEST queued after it is
// never answered.
TEST(SessionHandlerTest, GreetsAndEndsSilentlyOnListenerBye) {
    ScriptedClient client("bye all\r\nTEST\r\n", {});
    SessionRun run;
    run.Run(client);
    EXPECT_EQ(client.Channel().Sent(), "Tellwright HoralisServerService\r\n\r\n");
    EXPECT_EQ(run.log.lines, std::vector<std::string>{"Connection Established with: 10.1.2.3"});
}

// " B_ye" is not a listener bye because of its leading space, but it normalises to BYE. It is
// therefore logged as a command and followed by a disconnect line.
TEST(SessionHandlerTest, ByeOnlyAfterNormalisingIsLoggedAndEnds) {
    ScriptedClient client(" B_ye\r\nTEST\r\n", {});
    SessionRun run;
    run.Run(client);
    EXPECT_EQ(client.Channel().Sent(), "Tellwright HoralisServerService\r\n\r\n");
    EXPECT_EQ(run.log.lines, (std::vector<std::string>{"Connection Established with: 10.1.2.3",
                                                       "[10.1.2.3] Received Command: BYE",
                                                       "Client Disconnected"}));
}

// Unknown commands are still logged under their normalised form but get no reply. GET_VERSION
// becomes GETVERSION, which is not a command here.
TEST(SessionHandlerTest, TestAnswersAndUnknownCommandsGetNoReply) {
    ScriptedClient client("hello there\r\ntest\r\nGET_VERSION\r\nTEST\r\n", {});
    SessionRun run;
    run.Run(client);
    EXPECT_EQ(client.Channel().Sent(),
              "Tellwright HoralisServerService\r\n\r\nTest OK\r\nTest OK\r\n");
    EXPECT_EQ(run.log.lines,
              (std::vector<std::string>{
                  "Connection Established with: 10.1.2.3",
                  "[10.1.2.3] Received Command: HELLO THERE", "[10.1.2.3] Received Command: TEST",
                  "Handled Test Message", "[10.1.2.3] Received Command: GETVERSION",
                  "[10.1.2.3] Received Command: TEST", "Handled Test Message"}));
}

// Each reply text follows the LogSwitch result, and both calls carry store = true and a maximum
// size of 2048.
TEST(SessionHandlerTest, LogSwitchRepliesFollowTheSwitchResult) {
    struct Case {
        bool succeeds;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {true, "OK, logging Enabled\r\nOK, Logging Disabled\r\n"},
        {false, "Sorry, can't create a log file there.  Logging disabled\r\n"
                "Logging disabled for this session.  Seems I can't write to my own log file\r\n"},
    };
    // A loopback peer is used so the switch is permitted. Permission is covered by the next test.
    for (const auto& c : cases) {
        ScriptedClient client("LOG.ON\r\nlog.off\r\n", {});
        SessionRun run;
        run.peer = "127.0.0.1";
        run.log.switchSucceeds = c.succeeds;
        run.Run(client);
        EXPECT_EQ(client.Channel().Sent(), "Tellwright HoralisServerService\r\n\r\n" + c.expected);
        ASSERT_EQ(run.log.switches.size(), 2u);
        EXPECT_TRUE(run.log.switches[0].on);
        EXPECT_FALSE(run.log.switches[1].on);
        for (const auto& s : run.log.switches) {
            EXPECT_TRUE(s.store);
            EXPECT_EQ(s.maxSize, 2048);
        }
    }
}

// Any 127.x address, ::1 and the IPv4-mapped loopback may switch the log. Other peers may do so
// only when exactly listed; a prefix match is not enough. A refused peer gets LogControlRefused
// per command, and LogSwitch is never called.
TEST(SessionHandlerTest, OnlyLoopbackAndListedAddressesMaySwitchTheLog) {
    struct Case {
        std::string peer;
        std::vector<std::string> allowed;
        bool switches;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1", {}, true},
        {"127.8.9.10", {}, true},
        {"::1", {}, true},
        {"::ffff:127.0.0.1", {}, true},
        {"10.1.2.3", {}, false},
        {"10.1.2.3", {"10.1.2.4", "10.1.2.3"}, true},
        {"10.1.2.30", {"10.1.2.3"}, false},
        {"fe80::1", {"10.1.2.3"}, false},
        {"", {}, false},
    };
    for (const auto& c : cases) {
        ScriptedClient client("LOG.ON\r\nLOG.OFF\r\n", {});
        SessionRun run;
        run.peer = c.peer;
        run.logControlFrom = c.allowed;
        run.Run(client);
        const std::string refused = std::string(SessionHandler::LogControlRefused) + "\r\n";
        EXPECT_EQ(client.Channel().Sent(),
                  "Tellwright HoralisServerService\r\n\r\n" +
                      (c.switches ? "OK, logging Enabled\r\nOK, Logging Disabled\r\n"
                                  : refused + refused))
            << c.peer;
        EXPECT_EQ(run.log.switches.size(), c.switches ? 2u : 0u) << c.peer;
    }
}

TEST(SessionHandlerTest, VersionQueryAnswersUnderTheVersionKey) {
    std::string clientChallenge = RandomText(64);
    std::string reply, serverChallenge;
    // GETVER sends no proof. The first step skips the two greeting lines, takes the challenge and
    // answers with its own. The second step reads the single enciphered reply.
    ScriptedClient client("GETVER\r\n", {[&](ScriptedClient& c) {
                                             c.NextLine();
                                             c.NextLine();
                                             serverChallenge = c.NextLine();
                                             c.Send(clientChallenge);
                                         },
                                         [&](ScriptedClient& c) { reply = c.NextLine(); }});
    SessionRun run;
    run.Run(client);
    // The reply key is derived like the session key but from VersionText.
    EXPECT_EQ(DecipherText(reply, SHA1Hex(VersionText + serverChallenge + clientChallenge)),
              ServerVersion);
    EXPECT_EQ(run.log.lines.back(), "Sent validated version information");
}

// Traces one exchange. It runs authentication, then the enciphered "OK " plus version, then user
// and computer names, then "OK". Next comes the user offer "Y", name and revision, answered "Y",
// followed by the template block and finally "N" for the absent PC template.
TEST(SessionHandlerTest, FullExchangeOffersBothTemplatesAndSendsTheAcceptedOne) {
    SessionRun run;
    run.source.result.succeeded = true;
    run.source.result.userTemplateFound = true;
    run.source.result.userTemplate = MakeTemplate("Pupils", 7);
    std::string key, authReply, block;
    std::vector<std::string> offerLines, afterBlock;
    ScriptedClient client("GET\r\n",
                          {[&](ScriptedClient& c) { key = c.Authenticate("VER: 2.0.0.5"); },
                           [&](ScriptedClient& c) {
                               authReply = c.NextLine();
                               c.Send("alice");
                               c.Send("pc1.example.test");
                           },
                           [&](ScriptedClient& c) {
                               for (int i = 0; i < 4; ++i)
                                   offerLines.push_back(c.NextLine());
                               c.Send("Y");
                           },
                           [&](ScriptedClient& c) {
                               block = c.NextBlock();
                               afterBlock.push_back(c.NextLine());
                               EXPECT_TRUE(c.AllRead());
                               c.Send("BYE");
                           }});
    run.Run(client);
    EXPECT_EQ(DecipherText(authReply, key), std::string("OK ") + ServerVersion);
    EXPECT_EQ(offerLines, (std::vector<std::string>{"OK", "Y", "Pupils", "7"}));
    EXPECT_EQ(block, StreamOf(run.source.result.userTemplate));
    EXPECT_EQ(afterBlock, std::vector<std::string>{"N"});
    ASSERT_EQ(run.source.requests.size(), 1u);
    EXPECT_EQ(run.source.requests[0],
              (std::pair<std::string, std::string>{"alice", "pc1.example.test"}));
    EXPECT_EQ(run.log.lines,
              (std::vector<std::string>{
                  "Connection Established with: 10.1.2.3", "[10.1.2.3] Received Command: GET",
                  "Received a template request",
                  "   Client authenticated OK.  Client version is VER: 2.0.0.5",
                  "   Sending Auth Response", "   Getting User/PC info", "     User: alice",
                  "     PC: pc1.example.test", "   Details fetched OK",
                  "   A specific user template exists", "     Name: \"Pupils\" Revision: 7",
                  "   Sending the user template", "   No specific PC template exists"}));
}

// A lower-case "y" declines the user template. The PC offer then follows as "Y", name and
// revision, with the revision of -3 sent as is, and only the PC block is downloaded.
TEST(SessionHandlerTest, OnlyAnExactYesDownloadsAnOffer) {
    SessionRun run;
    run.source.result.succeeded = true;
    run.source.result.userTemplateFound = true;
    run.source.result.userTemplate = MakeTemplate("U", 1);
    run.source.result.pcTemplateFound = true;
    run.source.result.pcTemplate = MakeTemplate("Lab PCs", -3);
    std::vector<std::string> lines;
    std::string block;
    ScriptedClient client("GET\r\n", {[&](ScriptedClient& c) { c.Authenticate("VER:"); },
                                      [&](ScriptedClient& c) {
                                          c.NextLine();
                                          c.Send("bob");
                                          c.Send("pc2");
                                      },
                                      [&](ScriptedClient& c) {
                                          for (int i = 0; i < 4; ++i)
                                              lines.push_back(c.NextLine());
                                          c.Send("y"); // lower case: not wanted
                                      },
                                      [&](ScriptedClient& c) {
                                          for (int i = 0; i < 3; ++i)
                                              lines.push_back(c.NextLine());
                                          c.Send("Y");
                                      },
                                      [&](ScriptedClient& c) {
                                          block = c.NextBlock();
                                          EXPECT_TRUE(c.AllRead());
                                      }});
    run.Run(client);
    EXPECT_EQ(lines, (std::vector<std::string>{"OK", "Y", "U", "1", "Y", "Lab PCs", "-3"}));
    EXPECT_EQ(block, StreamOf(run.source.result.pcTemplate));
    const auto& log = run.log.lines;
    EXPECT_NE(std::find(log.begin(), log.end(), "   User template not requested"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "   Sending the PC Template"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "     Name: \"Lab PCs\" Revision: -3"), log.end());
}

// With neither template found the server sends "OK", "N", "N" and asks nothing further. The run
// then ends when the script does.
TEST(SessionHandlerTest, NeitherTemplateGivesOkNN) {
    SessionRun run;
    run.source.result.succeeded = true;
    std::vector<std::string> lines;
    ScriptedClient client("GET\r\n", {[&](ScriptedClient& c) { c.Authenticate("VER: 1"); },
                                      [&](ScriptedClient& c) {
                                          c.NextLine();
                                          c.Send("nobody");
                                          c.Send("nowhere");
                                      },
                                      [&](ScriptedClient& c) {
                                          for (int i = 0; i < 3; ++i)
                                              lines.push_back(c.NextLine());
                                          EXPECT_TRUE(c.AllRead());
                                      }});
    run.Run(client);
    EXPECT_EQ(lines, (std::vector<std::string>{"OK", "N", "N"}));
}

// Each proof fails the check after deciphering. The reply is "Fail" under the session key, no
// fetch is made, and the same connection still answers TEST.
TEST(SessionHandlerTest, FailedProofGetsFailAndTheConnectionTakesFurtherCommands) {
    // Proofs that must fail: the prefix is compared case-sensitively after
    // deciphering, a proof under another text does not decipher, garbage
    // is not hex.
    for (const std::string& proofText :
         {std::string("ver: 1.0.0.1"), std::string("VER"), std::string(""), std::string("OK")}) {
        SessionRun run;
        std::string key, reply, afterward;
        ScriptedClient client("GET\r\n",
                              {[&](ScriptedClient& c) { key = c.Authenticate(proofText); },
                               [&](ScriptedClient& c) {
                                   reply = c.NextLine();
                                   c.Send("TEST");
                               },
                               [&](ScriptedClient& c) { afterward = c.NextLine(); }});
        run.Run(client);
        EXPECT_EQ(DecipherText(reply, key), "Fail") << proofText;
        EXPECT_EQ(afterward, "Test OK") << proofText;
        EXPECT_TRUE(run.source.requests.empty());
        EXPECT_NE(std::find(run.log.lines.begin(), run.log.lines.end(),
                            "   Client failed authentication"),
                  run.log.lines.end());
    }
}

// The client derives the reply key correctly but enciphers its proof under a key built from a
// different text, so the proof is rejected.
TEST(SessionHandlerTest, ProofUnderAnotherSessionTextFails) {
    SessionRun run;
    std::string reply, key;
    ScriptedClient client(
        "GET\r\n",
        {[&](ScriptedClient& c) {
             c.NextLine();
             c.NextLine();
             const std::string serverChallenge = c.NextLine();
             const std::string clientChallenge = RandomText(64);
             key = SHA1Hex(SessionText + serverChallenge + clientChallenge);
             c.Send(clientChallenge);
             c.Send(EncipherText("VER: 1.0.0.0", SHA1Hex(std::string("other text") +
                                                         serverChallenge + clientChallenge)));
         },
         [&](ScriptedClient& c) { reply = c.NextLine(); }});
    run.Run(client);
    EXPECT_EQ(DecipherText(reply, key), "Fail");
}

// A failed fetch sends only "ERR", with no offers. The reason goes to the log, and the connection
// keeps taking commands.
TEST(SessionHandlerTest, FetchFailureAnswersErrAndLogsOnlyTheReason) {
    SessionRun run;
    run.source.result.succeeded = false;
    run.source.result.errorText = "I/O error during \"open\" operation";
    std::vector<std::string> lines;
    ScriptedClient client("GET\r\n", {[&](ScriptedClient& c) { c.Authenticate("VER: 1"); },
                                      [&](ScriptedClient& c) {
                                          c.NextLine();
                                          c.Send("carol");
                                          c.Send("pc3");
                                      },
                                      [&](ScriptedClient& c) {
                                          lines.push_back(c.NextLine());
                                          EXPECT_TRUE(c.AllRead());
                                          c.Send("TEST");
                                      },
                                      [&](ScriptedClient& c) { lines.push_back(c.NextLine()); }});
    run.Run(client);
    EXPECT_EQ(lines, (std::vector<std::string>{"ERR", "Test OK"}));
    EXPECT_NE(std::find(run.log.lines.begin(), run.log.lines.end(),
                        "   Failed fetching any templates: I/O error during \"open\" operation"),
              run.log.lines.end());
}

// Runs a full GET exchange and a GETVER exchange. It then searches every byte sent and every log
// line for the session text, the version text and the derived key.
TEST(SessionHandlerTest, NoSecretReachesALogLineOrAReply) {
    SessionRun run;
    run.source.result.succeeded = true;
    std::string key, challenge;
    ScriptedClient client("GET\r\n", {[&](ScriptedClient& c) { key = c.Authenticate("VER: 9"); },
                                      [&](ScriptedClient& c) {
                                          c.NextLine();
                                          c.Send("u");
                                          c.Send("p");
                                      },
                                      [&](ScriptedClient& c) {
                                          for (int i = 0; i < 3; ++i)
                                              c.NextLine();
                                          c.Send("GETVER");
                                      },
                                      [&](ScriptedClient& c) {
                                          challenge = c.NextLine();
                                          c.Send(RandomText(64));
                                      },
                                      [&](ScriptedClient& c) {
                                          c.NextLine();
                                          EXPECT_TRUE(c.AllRead());
                                      }});
    run.Run(client);
    std::string everything = client.Channel().Sent();
    for (const auto& line : run.log.lines)
        everything += line + "\n";
    for (const std::string& secret : {std::string(SessionText), std::string(VersionText), key})
        EXPECT_EQ(everything.find(secret), std::string::npos) << secret;
}

TEST(SessionHandlerTest, TooLongLineEndsTheConnectionWithALogLine) {
    // The first TEST is answered. The over-long line of 16385 characters closes the connection, so
    // the last TEST never is.
    ScriptedClient client("TEST\r\n" + std::string(16385, 'A') + "\r\nTEST\r\n", {});
    SessionRun run;
    run.Run(client);
    EXPECT_EQ(client.Channel().Sent(), "Tellwright HoralisServerService\r\n\r\nTest OK\r\n");
    EXPECT_EQ(run.log.lines.back(), "[10.1.2.3] Line too long - connection closed");
}

// The open GET exchange's log lines are held back while the server waits for input. They are
// written as one batch when the peer disappears.
TEST(SessionHandlerTest, LinesOfOneCommandReachTheLogTogetherEvenWhenThePeerLeavesMidway) {
    SessionRun run;
    std::size_t linesWhileWaiting = 0;
    ScriptedClient client("TEST\r\nGET\r\n",
                          {[&](ScriptedClient& c) {
                              // Taken at the moment the server first starves. By then the greeting
                              // and TEST lines are logged but nothing of GET.
                              linesWhileWaiting = run.log.lines.size();
                              for (const char* line :
                                   {"Tellwright HoralisServerService", "", "Test OK"})
                                  EXPECT_EQ(c.NextLine(), line);
                              // The greeting was already read above, so it is skipped here.
                              c.Authenticate("VER: 1", false);
                          }}); // then the peer is gone while the server waits for the names
    run.Run(client);
    EXPECT_EQ(linesWhileWaiting, 3u) << "the greeting and TEST, nothing of the open exchange";
    // Batch 1 is the connection line and batch 2 is TEST's command and handled lines. Batch 5
    // holds GET's command, the request line, the authentication result, the auth response line and
    // "Getting User/PC info".
    EXPECT_EQ(run.log.batches, (std::vector<std::size_t>{1, 2, 5}));
    EXPECT_EQ(run.log.lines.back(), "   Getting User/PC info");
}

// Setting `stopping` during an exchange lets that exchange finish, so "OK N N" is sent. The
// session then ends before the queued TEST is read.
TEST(SessionHandlerTest, StoppingEndsTheSessionBetweenExchanges) {
    SessionRun run;
    run.source.result.succeeded = true;
    std::vector<std::string> lines;
    ScriptedClient client("GET\r\n", {[&](ScriptedClient& c) {
                                          c.Authenticate("VER: 1");
                                          // The stop arrives in the middle of the exchange.
                                          run.state.stopping = true;
                                      },
                                      [&](ScriptedClient& c) {
                                          c.NextLine();
                                          c.Send("u");
                                          c.Send("p");
                                          c.Send("TEST");
                                      }});
    run.Run(client);
    const std::string& sent = client.Channel().Sent();
    EXPECT_NE(sent.find("\r\nOK\r\nN\r\nN\r\n"), std::string::npos);
    EXPECT_EQ(sent.find("Test OK"), std::string::npos);
}

} // namespace
} // namespace horalis
