/*
 * Turns the raw bytes of an LDAP value into one printable text for a search line.
 * DirectoryValueText first picks the form by the attribute's name: SIDs, GUIDs and the
 * large-integer times. It then goes by the bytes: printable UTF-8 is cut to MaxValueBytes, exact
 * "TRUE" and "FALSE" become "True" and "False", and anything else becomes lower-case hex. The
 * helpers in the anonymous namespace compare names without case, read little-endian numbers, check
 * and cut UTF-8, and parse decimals. The public converters return "" or a fallback text instead of
 * failing.
 */
#include "console/network/DirectoryValues.h"

#include "platform/SystemClock.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <limits>

namespace horalis {
namespace {

// Folds ASCII letters only, so "OBJECTSID" equals "objectSid"; names of different lengths never
// match.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::uint8_t Byte(std::string_view bytes, std::size_t index) {
    return static_cast<std::uint8_t>(bytes[index]);
}

// Reads `count` bytes, least significant first: the bytes 01 02 03 04 give 0x04030201.
std::uint32_t LittleEndian(std::string_view bytes, std::size_t at, std::size_t count) {
    std::uint32_t value = 0;
    for (std::size_t i = count; i-- > 0;)
        value = (value << 8) | Byte(bytes, at + i);
    return value;
}

// Printable UTF-8 text: no control characters, no broken sequences. Anything
// else is shown as hex, so no value can put raw bytes into a line.
bool IsPrintableText(std::string_view value) {
    std::size_t i = 0;
    while (i < value.size()) {
        const std::uint8_t lead = Byte(value, i);
        std::size_t length = 0;
        // Bytes below 0x20 and DEL (0x7F) are refused. Lead bytes C0, C1 and F5 and above are
        // refused, and a sequence cut off by the end of the value fails.
        if (lead < 0x80) {
            if (lead < 0x20 || lead == 0x7F)
                return false;
            ++i;
            continue;
        }
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        else
            return false;
        if (value.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((Byte(value, i + k) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// Cuts text at `limit` bytes without splitting a UTF-8 sequence.
std::string_view CutText(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    // If the byte at the limit continues a sequence, the end backs up to that sequence's lead
    // byte. With a limit of 4 on "abc€", where € takes bytes 3 to 5, byte 4 is a continuation, so
    // the result is "abc".
    std::size_t end = limit;
    while (end > 0 && (Byte(text, end) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// Decimal text of a 64-bit value; servers write large integers signed, and
// some unsigned (all ones as 18446744073709551615 rather than -1).
bool ParseInt64(std::string_view text, std::int64_t& value) {
    const char* end = text.data() + text.size();
    // The whole text must be consumed, so "12x" and "" fail both parses.
    auto result = std::from_chars(text.data(), end, value);
    if (result.ec == std::errc() && result.ptr == end)
        return true;
    std::uint64_t unsignedValue = 0;
    result = std::from_chars(text.data(), end, unsignedValue);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    // "18446744073709551615" is too large for the signed parse, reads as unsigned and becomes -1
    // here.
    value = static_cast<std::int64_t>(unsignedValue);
    return true;
}

} // namespace

std::string SidToText(std::string_view sid) {
    constexpr std::size_t HeaderSize = 8;
    constexpr std::size_t MaxSubAuthorities = 15;
    // The layout is a revision byte, a count of sub-authorities, a 6-byte big-endian authority,
    // and then 4 bytes per sub-authority.
    if (sid.size() < HeaderSize || Byte(sid, 0) != 1)
        return {};
    const std::size_t count = Byte(sid, 1);
    // The size must be exact: 5 sub-authorities need 28 bytes, and trailing bytes reject the SID.
    if (count > MaxSubAuthorities || sid.size() != HeaderSize + 4 * count)
        return {};
    char buffer[32];
    std::string text = "S-1-";
    // The 48-bit authority is written in hex when its top 16 bits are set; otherwise its low 32
    // bits are written in decimal.
    if (Byte(sid, 2) != 0 || Byte(sid, 3) != 0) {
        std::snprintf(buffer, sizeof buffer, "0x%02x%02x%02x%02x%02x%02x", Byte(sid, 2),
                      Byte(sid, 3), Byte(sid, 4), Byte(sid, 5), Byte(sid, 6), Byte(sid, 7));
    } else {
        const std::uint32_t authority = (std::uint32_t(Byte(sid, 4)) << 24) |
                                        (std::uint32_t(Byte(sid, 5)) << 16) |
                                        (std::uint32_t(Byte(sid, 6)) << 8) | Byte(sid, 7);
        std::snprintf(buffer, sizeof buffer, "%u", authority);
    }
    text += buffer;
    for (std::size_t i = 0; i < count; ++i) {
        // Each sub-authority is little-endian, unlike the authority.
        std::snprintf(buffer, sizeof buffer, "-%u", LittleEndian(sid, HeaderSize + 4 * i, 4));
        text += buffer;
    }
    return text;
}

std::string GuidToText(std::string_view guid) {
    if (guid.size() != 16)
        return {};
    char buffer[48];
    // The first three groups are read little-endian and the last eight bytes in order, so bytes 33
    // 22 11 00 55 44 77 66 begin "{00112233-4455-6677-".
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  LittleEndian(guid, 0, 4), LittleEndian(guid, 4, 2), LittleEndian(guid, 6, 2),
                  Byte(guid, 8), Byte(guid, 9), Byte(guid, 10), Byte(guid, 11), Byte(guid, 12),
                  Byte(guid, 13), Byte(guid, 14), Byte(guid, 15));
    return buffer;
}

std::string HexText(std::string_view bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The high nibble comes first, so the byte 0xA5 becomes "a5".
        text.push_back(Digits[Byte(bytes, i) >> 4]);
        text.push_back(Digits[Byte(bytes, i) & 0x0F]);
    }
    return text;
}

std::string LargeIntegerText(std::int64_t value) {
    char buffer[48];
    // The same bits print as unsigned hex and as signed decimal, so -1 becomes "$ffffffffffffffff
    // (-1)".
    std::snprintf(buffer, sizeof buffer, "$%llx (%lld)", static_cast<unsigned long long>(value),
                  static_cast<long long>(value));
    return buffer;
}

std::string LargeIntegerTimeText(std::int64_t value) {
    if (value == 0)
        return "No Value";
    // The low-bits test runs before the negative check, so -1 and 0x7FFFFFFFFFFFFFFF both give
    // "Never Expires".
    if ((static_cast<std::uint64_t>(value) & 0xFFFFFFFFu) == 0xFFFFFFFFu)
        return "Never Expires";
    // File times count 100 ns from 1601-01-01 UTC; the system clock's range
    // (about 1678 to 2262 here) is what we can show as a calendar time.
    constexpr std::int64_t TicksPerSecond = 10'000'000;
    constexpr std::int64_t SecondsFrom1601To1970 = 11'644'473'600;
    using namespace std::chrono;
    constexpr auto earliest =
        duration_cast<seconds>(system_clock::time_point::min().time_since_epoch());
    constexpr auto latest =
        duration_cast<seconds>(system_clock::time_point::max().time_since_epoch());
    if (value < 0)
        return LargeIntegerText(value);
    // For example, 116444736000000000 ticks divide to 11644473600 s, which is the Unix epoch (0).
    const std::int64_t unixSeconds = value / TicksPerSecond - SecondsFrom1601To1970;
    // The one-second margin keeps the conversion back to the clock's own duration within its
    // range.
    if (unixSeconds <= earliest.count() + 1 || unixSeconds >= latest.count() - 1)
        return LargeIntegerText(value);
    const auto moment =
        system_clock::time_point(duration_cast<system_clock::duration>(seconds(unixSeconds)));
    return platform::SystemClock().ToLocal(moment).text;
}

bool IsLargeIntegerTimeAttribute(std::string_view attribute) {
    static constexpr std::array<std::string_view, 6> Names = {"accountExpires", "badPasswordTime",
                                                              "lastLogon",      "lastLogoff",
                                                              "lockoutTime",    "pwdLastSet"};
    for (const auto name : Names)
        if (SameName(attribute, name))
            return true;
    return false;
}

std::string DirectoryValueText(std::string_view attribute, std::string_view value) {
    // SIDs and GUIDs are octet strings whatever their bytes look like: a
    // malformed one is shown as the bytes it is.
    const auto binary = [](std::string_view bytes) {
        // At most 1024 bytes are shown, which makes 2048 hex digits, equal to MaxValueBytes.
        return HexText(bytes.substr(0, std::min(bytes.size(), MaxValueBytes / 2)));
    };
    if (SameName(attribute, "objectSid")) {
        const std::string text = SidToText(value);
        return text.empty() ? binary(value) : text;
    }
    if (SameName(attribute, "objectGUID")) {
        const std::string text = GuidToText(value);
        return text.empty() ? binary(value) : text;
    }
    // A time attribute whose text does not parse falls through to the general rules below.
    if (IsLargeIntegerTimeAttribute(attribute)) {
        std::int64_t number = 0;
        if (ParseInt64(value, number))
            return LargeIntegerTimeText(number);
    }
    if (!IsPrintableText(value))
        return binary(value);
    // Only the exact upper-case forms change, so "true" stays as it is.
    if (value == "TRUE")
        return "True";
    if (value == "FALSE")
        return "False";
    return std::string(CutText(value, MaxValueBytes));
}

} // namespace horalis
