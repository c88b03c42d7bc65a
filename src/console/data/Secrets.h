#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace horalis {

// The console's secrets: the site's session text and the console password's
// hash. All randomness here comes from the crypto library's strong pool.

// Overwrites a secret's bytes before the text is freed, and empties it.
void WipeSecret(std::string& text);

// `size` bytes from the strong random pool.
std::string StrongRandomBytes(std::size_t size);

// A new session text for a site: 40 hexadecimal digits (160 random bits).
std::string NewSessionText();

// The console password as a salted PBKDF2-HMAC-SHA256 hash in a text that
// says how it was made and fits the settings table's PW column (100
// characters):
//
//   pbkdf2-sha256$<iterations>$<salt>$<hash>
//
// with a 16-byte salt and the 32-byte hash in base64 without padding (22 and
// 43 characters): 87 characters at 600000 iterations.
inline constexpr const char* PasswordHashScheme = "pbkdf2-sha256";
inline constexpr unsigned long PasswordHashIterations = 600000;
inline constexpr std::size_t PasswordSaltSize = 16;
inline constexpr std::size_t PasswordHashSize = 32;
// A stored hash may ask for fewer or more rounds (an older or a newer
// console); beyond these bounds it is not taken for a hash, so a planted row
// can neither weaken the check nor stall the console.
inline constexpr unsigned long MinPasswordHashIterations = 10000;
inline constexpr unsigned long MaxPasswordHashIterations = 10000000;

// The hash text of `password` with a fresh salt. Throws CipherError when the
// crypto library fails.
std::string HashPassword(std::string_view password);

// Whether `stored` is a well-formed hash text (scheme, bounded iteration
// count, salt and hash of the right sizes).
bool IsPasswordHash(std::string_view stored);

// Whether `password` hashes to `stored` (compared in constant time); false
// when `stored` is not a well-formed hash text or the library fails.
bool PasswordMatches(std::string_view password, std::string_view stored);

} // namespace horalis
