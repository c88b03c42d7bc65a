/*
 * Builds the name service's two queries and reads their answers. Each query is a header counting
 * one question, then the encoded name, then the record type and class. Both parsers go through
 * AnswerData, which checks the id, the answer flags and the first record's type and class, and
 * hands back only that record's data. The parser then reads within those bytes, and any read past
 * them throws StreamReadError, which the parser turns into false.
 */
#include "console/network/NetBIOSPacket.h"

#include "core/ByteStream.h"

#include <cctype>

namespace horalis {
namespace {

constexpr std::uint16_t TypeNB = 0x0020;
constexpr std::uint16_t TypeNBSTAT = 0x0021;
constexpr std::uint16_t ClassIN = 0x0001;
constexpr std::uint16_t ResponseBit = 0x8000;
constexpr std::uint16_t RecursionDesired = 0x0100;
constexpr std::uint16_t BroadcastBit = 0x0010;
constexpr std::size_t NameEntrySize = 18; // 15 letters, suffix, flags
constexpr std::size_t MaxLabels = 64;

// Big-endian: 0x1234 becomes the bytes 0x12, 0x34.
void Put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

// Flags come first, then the four counts: one question and no answer, authority or additional
// records.
std::string Header(std::uint16_t id, std::uint16_t flags) {
    std::string out;
    Put16(out, id);
    Put16(out, flags);
    Put16(out, 1); // one question
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    return out;
}

// Steps over an encoded name: labels, or a pointer that ends it.
void SkipName(ByteReader& in) {
    // At most MaxLabels labels are stepped over before the name is rejected.
    for (std::size_t labels = 0; labels < MaxLabels; ++labels) {
        const std::uint8_t length = in.ReadByte();
        if (length == 0)
            return;
        // Top bits 11 mark a two-byte pointer that ends the name; its second byte is skipped and
        // its target is not followed.
        if ((length & 0xC0) == 0xC0) {
            in.ReadByte();
            return;
        }
        // Top bits 01 or 10 are no label length.
        if ((length & 0xC0) != 0)
            throw StreamReadError("bad label");
        in.ReadBytes(length);
    }
    throw StreamReadError("too many labels");
}

// The header of an answer to `id` and its first resource record up to its
// data, which is returned bounded by its stated length.
std::string_view AnswerData(std::string_view data, std::uint16_t id, std::uint16_t type) {
    ByteReader in(data);
    // The id is checked first, so an answer to another query is rejected before anything else is
    // read.
    if (in.ReadUInt16BigEndian() != id)
        throw StreamReadError("another query's answer");
    const std::uint16_t flags = in.ReadUInt16BigEndian();
    // The response bit must be set and the low four bits, the result code, must be zero, so an
    // error answer is rejected.
    if ((flags & ResponseBit) == 0 || (flags & 0x000F) != 0)
        throw StreamReadError("not a positive answer");
    const std::uint16_t questions = in.ReadUInt16BigEndian();
    const std::uint16_t answers = in.ReadUInt16BigEndian();
    // The authority and additional counts are not needed.
    in.ReadUInt16BigEndian();
    in.ReadUInt16BigEndian();
    if (answers == 0)
        throw StreamReadError("no answer");
    // Each question echoed in the answer is skipped: its name, type and class.
    for (std::uint16_t i = 0; i < questions; ++i) {
        SkipName(in);
        in.ReadUInt16BigEndian();
        in.ReadUInt16BigEndian();
    }
    // Only the first answer record is read, whatever the answer count says.
    SkipName(in);
    if (in.ReadUInt16BigEndian() != type || in.ReadUInt16BigEndian() != ClassIN)
        throw StreamReadError("unexpected record");
    in.ReadUInt32BigEndian(); // time to live
    const std::uint16_t length = in.ReadUInt16BigEndian();
    return in.ReadBytes(length); // fails when the length claims more than is there
}

} // namespace

// Returns empty when no entry has suffix 0 without the group bit.
std::string TNodeStatus::WorkstationName() const {
    for (const TNetBIOSName& entry : names)
        if (entry.suffix == 0 && !entry.Group())
            return entry.name;
    return {};
}

// Each of the 16 bytes becomes two letters, 'A' plus its high nibble and 'A' plus its low nibble:
// 'P' (0x50) gives "FA" and a padding blank (0x20) gives "CA". Names longer than 15 characters are
// cut to 15.
std::string TNetBIOSPacket::EncodeName(const std::string& name, std::uint8_t suffix) {
    std::string raw(16, ' ');
    // "*" is padded with zero bytes instead of blanks and takes no suffix.
    if (name == "*") {
        raw.assign(16, '\0');
        raw[0] = '*';
    } else {
        for (std::size_t i = 0; i < name.size() && i < 15; ++i)
            raw[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
        raw[15] = static_cast<char>(suffix);
    }
    // The length byte is 32 for the 32 letters, and the trailing zero byte ends the name, 34 bytes
    // in all.
    std::string out(1, static_cast<char>(32));
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(static_cast<char>('A' + (byte >> 4)));
        out.push_back(static_cast<char>('A' + (byte & 0x0F)));
    }
    out.push_back('\0');
    return out;
}

std::string TNetBIOSPacket::NameQuery(std::uint16_t id, const std::string& name, bool broadcast,
                                      std::uint8_t suffix) {
    // Recursion desired is always set; the broadcast bit is set only for a broadcast.
    std::string out =
        Header(id, static_cast<std::uint16_t>(RecursionDesired | (broadcast ? BroadcastBit : 0)));
    out += EncodeName(name, suffix);
    Put16(out, TypeNB);
    Put16(out, ClassIN);
    return out;
}

std::string TNetBIOSPacket::NodeStatusQuery(std::uint16_t id) {
    std::string out = Header(id, 0);
    // "*" ignores the suffix passed, so 0 here has no effect.
    out += EncodeName("*", 0);
    Put16(out, TypeNBSTAT);
    Put16(out, ClassIN);
    return out;
}

bool TNetBIOSPacket::ParseNameQueryReply(std::string_view data, std::uint16_t id,
                                         std::vector<std::uint32_t>& addresses) {
    try {
        ByteReader in(AnswerData(data, id, TypeNB));
        std::vector<std::uint32_t> found;
        // Each entry is 6 bytes: 2 of flags and a 4-byte address. A 14-byte record gives two
        // addresses with 2 bytes left over, so AtEnd is false and the answer is rejected.
        while (in.Remaining() >= 6) {
            in.ReadUInt16BigEndian(); // name flags
            found.push_back(in.ReadUInt32BigEndian());
        }
        if (found.empty() || !in.AtEnd())
            return false;
        // `addresses` is only replaced on success.
        addresses = std::move(found);
        return true;
    } catch (const StreamReadError&) {
        return false;
    }
}

bool TNetBIOSPacket::ParseNodeStatusReply(std::string_view data, std::uint16_t id,
                                          TNodeStatus& status) {
    try {
        ByteReader in(AnswerData(data, id, TypeNBSTAT));
        // The name count is one byte, so there are at most 255 entries.
        const std::size_t count = in.ReadByte();
        // This is checked before any entry is read: 3 names need 54 bytes, and with fewer the
        // answer is refused without building an entry.
        if (count * NameEntrySize > in.Remaining())
            return false;
        TNodeStatus parsed;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view name = in.ReadBytes(15);
            TNetBIOSName entry;
            // Trailing blanks are cut. For a name of 15 blanks, find_last_not_of gives npos, and
            // npos + 1 wraps to 0, which gives an empty name.
            entry.name.assign(name.substr(0, name.find_last_not_of(' ') + 1));
            entry.suffix = in.ReadByte();
            entry.flags = in.ReadUInt16BigEndian();
            parsed.names.push_back(std::move(entry));
        }
        // The statistics begin with the adapter address; some nodes leave
        // them out.
        if (in.Remaining() >= parsed.unitId.size())
            for (auto& byte : parsed.unitId)
                byte = in.ReadByte();
        // `status` is only replaced when the whole answer was read.
        status = std::move(parsed);
        return true;
    } catch (const StreamReadError&) {
        return false;
    }
}

} // namespace horalis
