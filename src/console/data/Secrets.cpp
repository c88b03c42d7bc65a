/*
 * Hashes and checks console passwords with PBKDF2-SHA256 from libgcrypt, and makes strong random
 * bytes and session texts. A stored hash is four fields separated by '$': the scheme, the
 * iteration count, the salt and the derived key, the last two in unpadded base64. Parse accepts
 * only one spelling of each field, and PasswordMatches then derives the key again and compares it
 * without an early exit. Derived keys and random bytes are overwritten with WipeSecret once they
 * are no longer needed.
 */
#include "console/data/Secrets.h"

#include "core/TextCipher.h"

#include <gcrypt.h>

#include <array>
#include <charconv>
#include <optional>
#include <vector>

namespace horalis {
namespace {

constexpr char Base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Shifts bytes into a bit buffer and emits one digit for every 6 bits, with no '=' padding; e.g. 2
// bytes are 16 bits, which give two digits plus 4 leftover bits shifted up into a third digit.
std::string Base64(std::string_view bytes) {
    std::string text;
    unsigned bits = 0;
    int pending = 0;
    for (unsigned char byte : bytes) {
        bits = bits << 8 | byte;
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            text += Base64Digits[(bits >> pending) & 0x3F];
        }
    }
    if (pending > 0)
        text += Base64Digits[(bits << (6 - pending)) & 0x3F];
    return text;
}

// Exactly `size` bytes from unpadded base64, or nothing: a text of another
// length, a foreign character or set bits after the last byte are refused,
// so each value has one spelling.
std::optional<std::string> FromBase64(std::string_view text, std::size_t size) {
    // The unpadded length is 8·size/6 rounded up; e.g. 16 bytes need (128+5)/6 = 22 digits.
    if (text.size() != (size * 8 + 5) / 6)
        return std::nullopt;
    std::string bytes;
    unsigned bits = 0;
    int pending = 0;
    for (char c : text) {
        const char* found = std::char_traits<char>::find(Base64Digits, 64, c);
        if (found == nullptr)
            return std::nullopt;
        // Only the low 16 bits are kept, and at most 12 bits are ever pending, so no needed bit is
        // lost.
        bits = (bits << 6 | static_cast<unsigned>(found - Base64Digits)) & 0xFFFF;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            bytes += static_cast<char>((bits >> pending) & 0xFF);
        }
    }
    // The bits left after the last whole byte must be zero; e.g. 22 digits give 132 bits, 4 more
    // than 16 bytes, and those 4 must be clear.
    if ((bits & ((1u << pending) - 1)) != 0)
        return std::nullopt;
    return bytes;
}

struct ParsedHash {
    unsigned long iterations = 0;
    std::string salt;
    std::string hash;
};

std::optional<ParsedHash> Parse(std::string_view stored) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        // Splits on every '$' and keeps empty fields, so a stray or doubled '$' changes the field
        // count and fails the check below.
        const std::size_t end = stored.find('$', start);
        parts.push_back(stored.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (parts.size() != 4 || parts[0] != PasswordHashScheme)
        return std::nullopt;
    ParsedHash parsed;
    const std::string_view count = parts[1];
    const auto [end, error] =
        std::from_chars(count.data(), count.data() + count.size(), parsed.iterations);
    // The count must be all digits, with no leading zero, and inside the allowed range, so each
    // count has exactly one spelling.
    if (error != std::errc() || end != count.data() + count.size() || count.empty() ||
        count.front() == '0' || parsed.iterations < MinPasswordHashIterations ||
        parsed.iterations > MaxPasswordHashIterations)
        return std::nullopt;
    auto salt = FromBase64(parts[2], PasswordSaltSize);
    auto hash = FromBase64(parts[3], PasswordHashSize);
    if (!salt || !hash)
        return std::nullopt;
    parsed.salt = std::move(*salt);
    parsed.hash = std::move(*hash);
    return parsed;
}

// Throws CipherError when the library fails.
std::string Derive(std::string_view password, std::string_view salt, unsigned long iterations) {
    EnsureCryptoLibrary();
    // The output is sized to PasswordHashSize, the same length that Parse requires of a stored
    // key.
    std::string derived(PasswordHashSize, '\0');
    const gcry_error_t error =
        gcry_kdf_derive(password.data(), password.size(), GCRY_KDF_PBKDF2, GCRY_MD_SHA256,
                        salt.data(), salt.size(), iterations, derived.size(), derived.data());
    if (error != 0) {
        // The partial output is wiped before the error is thrown.
        WipeSecret(derived);
        throw CipherError(std::string("Cannot hash the password: ") + gcry_strerror(error));
    }
    return derived;
}

// Takes as long for a mismatch in the first byte as in the last.
bool SameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    // Every byte difference is ORed in and the loop never exits early; only a length mismatch
    // returns early.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

} // namespace

void WipeSecret(std::string& text) {
    // The writes go through a volatile pointer so that the zeroing is not dropped as a dead store
    // before clear.
    volatile char* bytes = text.data();
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[i] = 0;
    text.clear();
}

std::string StrongRandomBytes(std::size_t size) {
    EnsureCryptoLibrary();
    std::string bytes(size, '\0');
    gcry_randomize(bytes.data(), bytes.size(), GCRY_STRONG_RANDOM);
    return bytes;
}

std::string NewSessionText() {
    static constexpr char Digits[] = "0123456789ABCDEF";
    // The 20 random bytes become 40 upper-case hex digits, high nibble first.
    std::string bytes = StrongRandomBytes(20);
    std::string text;
    for (unsigned char byte : bytes) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0F];
    }
    WipeSecret(bytes);
    return text;
}

std::string HashPassword(std::string_view password) {
    const std::string salt = StrongRandomBytes(PasswordSaltSize);
    // Each hash gets a fresh salt and the current PasswordHashIterations; the count is stored, so
    // hashes made with other counts in range still verify.
    std::string derived = Derive(password, salt, PasswordHashIterations);
    std::string text = std::string(PasswordHashScheme) + "$" +
                       std::to_string(PasswordHashIterations) + "$" + Base64(salt) + "$" +
                       Base64(derived);
    WipeSecret(derived);
    return text;
}

bool IsPasswordHash(std::string_view stored) {
    return Parse(stored).has_value();
}

bool PasswordMatches(std::string_view password, std::string_view stored) {
    const auto parsed = Parse(stored);
    if (!parsed)
        return false;
    // A library failure while deriving counts as a mismatch instead of reaching the caller.
    try {
        std::string derived = Derive(password, parsed->salt, parsed->iterations);
        const bool same = SameBytes(derived, parsed->hash);
        WipeSecret(derived);
        return same;
    } catch (const CipherError&) {
        return false;
    }
}

} // namespace horalis
