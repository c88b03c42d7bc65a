#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace horalis {

// The UTF-8 sequence at `i`: its length, with its code point in `code`; 0
// when the bytes there are not a valid sequence (cut short, overlong, a
// surrogate or beyond U+10FFFF), so callers can keep or escape that byte.
std::size_t DecodeUtf8(std::string_view text, std::size_t i, char32_t& code);

// Appends `code` (at most U+10FFFF) in UTF-8.
void AppendUtf8(std::string& out, char32_t code);

} // namespace horalis
