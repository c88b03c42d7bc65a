#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace horalis {

// Texts a person reads on the terminal (--help, command-line errors, service
// states) go through Tr(); log lines never do, so a log reads the same on
// every machine. The catalogue's texts are collected from the calls of Tr
// and TrMark (po/CMakeLists.txt), so both take a string literal.

// The text in the user's language; `msgid` itself where no translation is
// known or none was started (tests, builds without a catalogue). "" stays "".
const char* Tr(const char* msgid);

// Marks a literal for the catalogue where it is stored (a table, a constant)
// rather than shown; the place that shows it passes it through Tr().
constexpr const char* TrMark(const char* msgid) {
    return msgid;
}

// `pattern` with "{1}", "{2}", ... replaced by the values in the order of
// their numbers, so a translation may put them in another order. "{{" is a
// literal "{"; a number without a value is left as it is.
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> values);

// How Tr looks a text up: set once at the start of a program, before its
// threads, by platform::StartTranslation(); nullptr: no translation.
using TextLookup = const char* (*)(const char* msgid);
void SetTextLookup(TextLookup lookup);

} // namespace horalis
