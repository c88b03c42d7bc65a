// The agent's UDP datagrams come from anyone on the network: takes any bytes
// as a request (the agent's side) and as a reply (the console's side).
//
// Checked beyond not crashing: a field never holds more than its room, and
// what was read builds again into a datagram that reads back the same.
#include "FuzzCheck.h"
#include "core/TextCipher.h"
#include "net/AgentDatagram.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace dg = horalis::agent_datagram;

namespace {

void CheckRequest(std::string_view datagram) {
    const dg::Request request = dg::ParseRequest(datagram);
    if (datagram.size() < dg::RequestSize) {
        Check(!request.valid && request.challenge.empty() && request.command.empty());
        return;
    }
    Check(request.challenge.size() <= dg::ChallengeLength);
    Check(request.command.size() <= 4 && request.command.size() <= request.commandLength);
    const dg::Request again =
        dg::ParseRequest(dg::BuildRequest(request.challenge, request.command));
    Check(again.valid);
    Check(again.challenge == request.challenge);
    Check(again.command == request.command);
    Check(again.commandLength == request.command.size());

    // What the agent answers a version query with: a reply that reads back.
    if (request.valid && request.commandLength == 4 && request.command == dg::VersionQuery) {
        const std::string challenge(dg::ChallengeLength, 'C');
        const std::string key = horalis::SHA1Hex("session" + challenge + request.challenge);
        const std::string answer = horalis::EncipherText("VER: 1.2.3.4", key);
        const dg::Reply reply = dg::ParseReply(dg::BuildReply(challenge, answer));
        Check(reply.valid && reply.tag == dg::ReplyTag);
        Check(reply.challenge == challenge);
        Check(horalis::DecipherText(reply.answer, key) == "VER: 1.2.3.4");
    }
}

void CheckReply(std::string_view datagram) {
    const dg::Reply reply = dg::ParseReply(datagram);
    if (datagram.size() < dg::ReplySize) {
        Check(!reply.valid && reply.challenge.empty() && reply.answer.empty());
        return;
    }
    Check(reply.challenge.size() <= dg::ChallengeLength);
    Check(reply.answer.size() <= dg::AnswerLength);
    Check(reply.tag.size() <= 4 && reply.tag.size() <= reply.tagLength);
    Check(reply.tagLength == static_cast<unsigned char>(datagram[274]));
    const dg::Reply again = dg::ParseReply(dg::BuildReply(reply.challenge, reply.answer));
    Check(again.valid && again.tag == dg::ReplyTag && again.tagLength == 4);
    Check(again.challenge == reply.challenge);
    Check(again.answer == reply.answer);
    // The console deciphers the answer under its own key: anything goes.
    (void)horalis::DecipherText(reply.answer, horalis::SHA1Hex(reply.challenge));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    CheckRequest(datagram);
    CheckReply(datagram);
    return 0;
}
