/*
 * Checks the fixed-offset datagram layout that agent_datagram builds and reads. Each datagram
 * starts with a length-prefixed "Horalis" marker and a challenge field with 64 bytes of room. A
 * request then carries a 4-byte command, and a reply a 200-byte answer plus a 4-byte tag. Builders
 * cut overlong fields to their room, and parsers report length bytes as sent but never let a field
 * read beyond its room or the datagram.
 */
#include "net/AgentDatagram.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {
namespace dg = agent_datagram;

TEST(AgentDatagramTest, RequestLayoutIsLengthPrefixedFieldsAtFixedOffsets) {
    const std::string challenge(64, 'c');
    const std::string request = dg::BuildRequest(challenge, "0cAc");
    // 78 = 8 marker bytes + (1 + 64) challenge + (1 + 4) command, so the command's length byte
    // sits at offset 73.
    ASSERT_EQ(request.size(), 78u);
    EXPECT_EQ(request.substr(0, 8), std::string("\x07Horalis"));
    EXPECT_EQ(request[8], 64);
    EXPECT_EQ(request.substr(9, 64), challenge);
    // The literal is split because a hex escape swallows every hex digit after it, so "\x040cAc"
    // would not be byte 4 followed by "0cAc".
    EXPECT_EQ(request.substr(73, 5), std::string("\x04"
                                                 "0cAc"));
}

TEST(AgentDatagramTest, ReplyIs279BytesWithCutFieldsAndTheTag) {
    const std::string reply = dg::BuildReply(std::string(70, 'x'), std::string(250, 'A'));
    // 279 = 8 + (1 + 64) + (1 + 200) + (1 + 4); the 70-byte challenge and 250-byte answer are cut
    // to 64 and 200, as the length bytes at offsets 8 and 73 show.
    ASSERT_EQ(reply.size(), 279u);
    EXPECT_EQ(static_cast<unsigned char>(reply[8]), 64u);
    EXPECT_EQ(static_cast<unsigned char>(reply[73]), 200u);
    EXPECT_EQ(reply.substr(274, 5), std::string("\x04"
                                                "1dBd"));
    const auto parsed = dg::ParseReply(reply);
    EXPECT_TRUE(parsed.valid);
    EXPECT_EQ(parsed.challenge, std::string(64, 'x'));
    EXPECT_EQ(parsed.answer, std::string(200, 'A'));
    EXPECT_EQ(parsed.tag, "1dBd");
    EXPECT_EQ(parsed.tagLength, 4u);
    // A tag whose length byte claims more than its room still reads as "1dBd";
    // only the length byte tells it apart.
    std::string longTag = reply;
    longTag[274] = 5;
    const auto parsedLong = dg::ParseReply(longTag);
    EXPECT_EQ(parsedLong.tag, "1dBd");
    EXPECT_EQ(parsedLong.tagLength, 5u);
}

TEST(AgentDatagramTest, ParsingNeverReadsPastTheDatagramOrTrustsLengthBytes) {
    struct Case {
        const char* what;
        std::string datagram;
        bool valid;
        std::size_t commandLength;
        std::string command;
    };
    std::string longLengths = dg::BuildRequest("abc", "Refr");
    longLengths[8] = static_cast<char>(255);  // challenge claims more than its room
    longLengths[73] = static_cast<char>(200); // so does the command
    std::string wrongMagicLength = dg::BuildRequest("abc", "0cAc");
    // Only the marker's length byte changes, so the datagram is rejected while its command is
    // still read.
    wrongMagicLength[0] = 8;
    // A 77-byte datagram is too short for the command field and gives empty results, bytes past 78
    // are ignored, and oversized length bytes keep the request valid with commandLength reported
    // as sent.
    const Case cases[] = {
        {"empty", "", false, 0, ""},
        {"77 bytes", dg::BuildRequest("abc", "0cAc").substr(0, 77), false, 0, ""},
        {"exactly 78", dg::BuildRequest("abc", "0cAc"), true, 4, "0cAc"},
        {"longer than 78", dg::BuildRequest("abc", "Refr") + "tail", true, 4, "Refr"},
        {"oversized lengths", longLengths, true, 200, "Refr"},
        {"magic length 8", wrongMagicLength, false, 4, "0cAc"},
    };
    for (const auto& c : cases) {
        const auto request = dg::ParseRequest(c.datagram);
        EXPECT_EQ(request.valid, c.valid) << c.what;
        EXPECT_EQ(request.commandLength, c.commandLength) << c.what;
        EXPECT_EQ(request.command, c.command) << c.what;
        // Whatever a length byte claims, the parsed challenge never exceeds its 64-byte room.
        EXPECT_LE(request.challenge.size(), 64u) << c.what;
    }
}

} // namespace
} // namespace horalis
