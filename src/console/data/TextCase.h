#pragma once

#include <string>
#include <string_view>

namespace horalis {

// Upper-cases UTF-8 text letter by letter (not only ASCII), so that names
// typed in any case find each other: "jürgen" and "JÜRGEN" give the same
// text. Bytes that are not valid UTF-8 are kept as they are.
std::string UpperCaseText(std::string_view utf8);

// Whether two UTF-8 texts are equal regardless of letter case.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// The text without blanks, tabs and line breaks at both ends.
std::string_view TrimText(std::string_view text);

} // namespace horalis
