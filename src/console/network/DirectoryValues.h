#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace horalis {

// The texts of directory values. LDAP hands every value over as bytes
// without its type, so the type is decided by the attribute's name (SIDs,
// GUIDs, the large-integer times) and by the bytes themselves (booleans,
// binary data).

// Longest value text a search line carries; longer strings are cut, and
// binary values show their first MaxValueBytes / 2 bytes.
constexpr std::size_t MaxValueBytes = 2048;

// "S-1-5-21-…" of a binary SID; "" unless the bytes are exactly one valid
// SID (revision 1, at most 15 sub-authorities).
std::string SidToText(std::string_view sid);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" of a 16-byte GUID in the
// directory's byte order (first three groups little-endian); "" otherwise.
std::string GuidToText(std::string_view guid);

// Two lower-case hex digits per byte, no separators.
std::string HexText(std::string_view bytes);

// "$%x (%d)" of a 64-bit value.
std::string LargeIntegerText(std::int64_t value);

// A large-integer time: "No Value" for 0, "Never Expires" when the low 32
// bits are all ones, else the file time (100 ns since 1601) as local date
// and time; a value no calendar can show falls back to LargeIntegerText.
std::string LargeIntegerTimeText(std::int64_t value);

// Whether the attribute holds a large-integer time ("accountExpires",
// "pwdLastSet", …); names compare without case, as LDAP's do.
bool IsLargeIntegerTimeAttribute(std::string_view attribute);

// The text of one value of `attribute` in a search line.
std::string DirectoryValueText(std::string_view attribute, std::string_view value);

} // namespace horalis
