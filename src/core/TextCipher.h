#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

struct gcry_cipher_handle;

namespace horalis {

// Raised by EncipherText/DecipherText when no key is at hand ("Call SetSeed
// First") and by EncipherText when the cipher library fails; callers catch it
// where they turn it into their own result.
class CipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Readies the crypto library once per process; safe from any thread. Every
// core function that uses the library calls it first.
void EnsureCryptoLibrary();

// The key text used when a caller passes an empty key. Process-wide, guarded
// by a lock: the server and console call the cipher from several threads.
void SetSeed(std::string_view text);

// SHA-1 of the text's bytes as 40 upper-case hexadecimal digits.
std::string SHA1Hex(std::string_view text);

// Blowfish keyed with SHA-1 of `key` (or of the default key text when `key` is
// empty), zero IV, CBC with cipher-text stealing (CS3); texts shorter than a
// block are XORed with the enciphered IV. The result is upper-case hex, two
// digits per byte of `text`, so programs can exchange it as a line of text.
std::string EncipherText(std::string_view text, std::string_view key);

// The reverse of EncipherText. Hex digits of either case are accepted; invalid
// hex or any cipher failure gives "". Still raises when no key is at hand.
std::string DecipherText(std::string_view hexText, std::string_view key);

// EncipherText and DecipherText under one key, keyed once: the key schedule
// costs far more than a line, so a conversation that deciphers a proof and
// enciphers the answer keys one of these. Not thread-safe.
class KeyedCipher {
public:
    // Raises CipherError when `key` is empty and no default key is set.
    explicit KeyedCipher(std::string_view key);
    ~KeyedCipher();
    KeyedCipher(const KeyedCipher&) = delete;
    KeyedCipher& operator=(const KeyedCipher&) = delete;

    // As EncipherText (raises CipherError when the library fails).
    std::string Encipher(std::string_view text);
    // As DecipherText.
    std::string Decipher(std::string_view hexText);

private:
    // Transforms `in` into `out`; the library's error code, 0 when done.
    unsigned Transform(bool encipher, std::string_view in, std::string& out);

    gcry_cipher_handle* m_handle = nullptr;
    unsigned m_keyError = 0; // from keying; every use fails with it
};

} // namespace horalis
