/*
 * Upper-cases UTF-8 text one code point at a time with the case tables of a locale built once per
 * process, and compares texts by their upper-cased forms; it also trims ASCII blanks from both
 * ends.
 */
#include "console/data/TextCase.h"

#include "core/Utf8.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace horalis {
namespace {

// The case tables of the UTF-8 locale, whatever locale the program runs in.
locale_t UnicodeCaseLocale() {
    // Built on first use and kept for the process; when C.UTF-8 cannot be made, the plain C locale
    // is used instead, and it leaves non-ASCII letters unchanged.
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        return l != nullptr ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
    }();
    return locale;
}

} // namespace

std::string UpperCaseText(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    const locale_t locale = UnicodeCaseLocale();
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t code = 0;
        const std::size_t length = DecodeUtf8(utf8, i, code);
        // A byte that does not start a valid sequence is copied as is, and the scan moves on by
        // one byte.
        if (length == 0) {
            out += utf8[i++];
            continue;
        }
        if (code < 0x80) {
            // ASCII is mapped directly, so 'a'..'z' become 'A'..'Z' whatever the locale.
            out += static_cast<char>(code >= 'a' && code <= 'z' ? code - 32 : code);
        } else {
            const auto upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(code), locale));
            AppendUtf8(out, upper);
        }
        i += length;
    }
    return out;
}

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return UpperCaseText(a) == UpperCaseText(b);
}

std::string_view TrimText(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace horalis
