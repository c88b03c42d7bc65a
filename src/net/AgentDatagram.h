#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace horalis {

// The records the console and the agent exchange over UDP: fields of one
// length byte and up to N 8-bit characters, unused bytes zero.
//   offset 0   magic      7 + "Horalis"       (8 bytes)
//   offset 8   challenge  up to 64 characters (65 bytes)
//   offset 73  request: command, up to 4 (5 bytes)  -> 78 bytes in all
//              reply:   answer,  up to 200 (201 bytes)
//   offset 274 reply only: tag "1dBd" (5 bytes)       -> 279 bytes in all
namespace agent_datagram {

inline constexpr std::size_t RequestSize = 78;
inline constexpr std::size_t ReplySize = 279;
inline constexpr const char* Magic = "Horalis";
inline constexpr const char* VersionQuery = "0cAc";
inline constexpr const char* RefreshCommand = "Refr";
inline constexpr const char* ReplyTag = "1dBd";
inline constexpr std::size_t ChallengeLength = 64;
inline constexpr std::size_t AnswerLength = 200;

struct Request {
    bool valid = false; // long enough and the magic matches
    std::string challenge;
    std::string command; // exactly as sent, up to its length byte's count
    std::size_t commandLength = 0;
};

// Reads a request; a datagram shorter than RequestSize is never valid and
// nothing is read past its end.
Request ParseRequest(std::string_view datagram);
std::string BuildRequest(std::string_view challenge, std::string_view command);

// A reply: the magic, the responder's challenge (cut to 64), the answer (cut
// to 200) and the tag.
std::string BuildReply(std::string_view challenge, std::string_view answer);
struct Reply {
    bool valid = false;
    std::string challenge;
    std::string answer;
    std::string tag;
    std::size_t tagLength = 0; // the tag's length byte as sent
};
Reply ParseReply(std::string_view datagram);

} // namespace agent_datagram
} // namespace horalis
