/*
 * Upper-cases UTF-8 text one code point at a time, using the case tables of a UTF-8 locale created
 * once for the process, whatever the current locale is. Decode checks and reads one sequence, and
 * the mapped code goes back out through Encode. Bytes that do not start a valid sequence are
 * copied unchanged. Comparison ignoring case works by upper-casing both sides. Trimming removes
 * only space, tab, CR and LF.
 */
#include "core/TextCase.h"

#include <clocale>
#include <cwctype>
#include <locale.h>

namespace horalis {
namespace {

// The case tables of the UTF-8 locale, whatever locale the program runs in.
locale_t UnicodeCaseLocale() {
    // The static is initialised once, on first use, even if several threads call this at the same
    // time.
    static const locale_t locale = [] {
        locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
        return l != nullptr ? l : newlocale(LC_CTYPE_MASK, "C", nullptr);
    }();
    return locale;
}

// Decodes the sequence at `i`; 0 when the byte there does not start a valid
// one (the caller then copies that byte unchanged).
std::size_t Decode(std::string_view text, std::size_t i, char32_t& code) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // For "é", C3 A9: the lead gives 0x03, and (0x03 << 6) | 0x29 = 0xE9.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The table rejects overlong forms, for example E0 80 80 decodes to 0, which is below 0x800.
    // Values above 0x10FFFF and surrogate halves are rejected too.
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void Encode(char32_t code, std::string& out) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+00C9 takes the two-byte branch above and becomes C3 89.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::string UpperCaseText(std::string_view utf8) {
    std::string out;
    // This is only a size hint, because upper-casing can change a character's encoded length.
    out.reserve(utf8.size());
    const locale_t locale = UnicodeCaseLocale();
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t code = 0;
        const std::size_t length = Decode(utf8, i, code);
        if (length == 0) {
            // Invalid bytes pass through unchanged, so SameTextIgnoringCase compares them exactly.
            out += utf8[i++];
            continue;
        }
        if (code < 0x80) {
            // ASCII is mapped directly, without the locale.
            out += static_cast<char>(code >= 'a' && code <= 'z' ? code - 32 : code);
        } else {
            const auto upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(code), locale));
            Encode(upper, out);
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
    // For "  ab \n", first is 2 and last is 3, giving "ab". The result is a view into the caller's
    // text.
    return text.substr(first, last - first + 1);
}

} // namespace horalis
