/*
 * Encodes and decodes the fixed-size records exchanged by the console and the agent. Every field
 * is a length byte followed by its text at a fixed offset. PutField writes a field into a record
 * already zeroed to its full size, and GetField reads one back without going past the field's
 * room. Parsing first checks that the datagram is long enough. It then reads every field whether
 * or not the magic matched, and leaves the valid flag for the caller to check.
 */
#include "net/AgentDatagram.h"

#include <algorithm>

namespace horalis::agent_datagram {
namespace {

constexpr std::size_t MagicOffset = 0;
constexpr std::size_t ChallengeOffset = 8;
constexpr std::size_t CommandOffset = 73;
constexpr std::size_t TagOffset = 274;
constexpr std::size_t MagicLength = 7;
constexpr std::size_t CommandLength = 4;
constexpr std::size_t TagLength = 4;

// The text is cut to `max`, and the length byte states the cut length, so a 70-character challenge
// is sent as 64. The record must already hold offset + 1 + max bytes.
void PutField(std::string& record, std::size_t offset, std::string_view text, std::size_t max) {
    const std::size_t length = std::min(text.size(), max);
    record[offset] = static_cast<char>(length);
    std::copy_n(text.data(), length, record.begin() + static_cast<std::ptrdiff_t>(offset + 1));
}

// The text of a field; the length byte is cut to the field's room.
std::string GetField(std::string_view record, std::size_t offset, std::size_t max) {
    // A length byte of 255 in the challenge field still reads only 64 characters, so the read
    // stays inside the field.
    const std::size_t length =
        std::min<std::size_t>(static_cast<unsigned char>(record[offset]), max);
    return std::string(record.substr(offset + 1, length));
}

bool MagicMatches(std::string_view record) {
    return static_cast<unsigned char>(record[MagicOffset]) == MagicLength &&
           record.substr(MagicOffset + 1, MagicLength) == Magic;
}

} // namespace

Request ParseRequest(std::string_view datagram) {
    Request request;
    if (datagram.size() < RequestSize)
        return request;
    request.valid = MagicMatches(datagram);
    request.challenge = GetField(datagram, ChallengeOffset, ChallengeLength);
    // The raw byte is kept as well, because the command text itself is cut to four characters.
    request.commandLength = static_cast<unsigned char>(datagram[CommandOffset]);
    request.command = GetField(datagram, CommandOffset, CommandLength);
    return request;
}

std::string BuildRequest(std::string_view challenge, std::string_view command) {
    std::string record(RequestSize, '\0');
    PutField(record, MagicOffset, Magic, MagicLength);
    PutField(record, ChallengeOffset, challenge, ChallengeLength);
    PutField(record, CommandOffset, command, CommandLength);
    return record;
}

std::string BuildReply(std::string_view challenge, std::string_view answer) {
    std::string record(ReplySize, '\0');
    PutField(record, MagicOffset, Magic, MagicLength);
    PutField(record, ChallengeOffset, challenge, ChallengeLength);
    PutField(record, CommandOffset, answer, AnswerLength);
    PutField(record, TagOffset, ReplyTag, TagLength);
    return record;
}

Reply ParseReply(std::string_view datagram) {
    Reply reply;
    if (datagram.size() < ReplySize)
        return reply;
    reply.valid = MagicMatches(datagram);
    reply.challenge = GetField(datagram, ChallengeOffset, ChallengeLength);
    reply.answer = GetField(datagram, CommandOffset, AnswerLength);
    reply.tag = GetField(datagram, TagOffset, TagLength);
    reply.tagLength = static_cast<unsigned char>(datagram[TagOffset]);
    return reply;
}

} // namespace horalis::agent_datagram
