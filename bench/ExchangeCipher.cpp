/*
 * Provides a Blowfish cipher in CBC mode with ciphertext stealing, keyed with the 20-byte SHA-1
 * digest of the key text. Encipher runs Transform and then hex-encodes the result, and Decipher
 * hex-decodes and then runs Transform. Transform resets a zero IV on every call, so each message
 * is ciphered on its own and equal texts give equal output. AgreesWithCore checks this class
 * against the core's EncipherText over lengths 0 to 25. NonceText is separate and builds
 * alphanumeric strings from the library's nonce generator by rejection sampling.
 */
#include "ExchangeCipher.h"

#include "core/TextCipher.h"

#include <array>
#include <stdexcept>

namespace horalis::bench {
namespace {

// Blowfish's block length in bytes.
constexpr std::size_t BlockSize = 8;

// Both letter cases are accepted, so Decipher also takes lower-case hex although Encipher only
// writes upper case. Returns -1 for any other character.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

ExchangeCipher::ExchangeCipher(std::string_view keyText) {
    // The library must be initialised before the first gcry_ call.
    EnsureCryptoLibrary();
    gcry_cipher_hd_t raw = nullptr;
    if (gcry_cipher_open(&raw, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC, GCRY_CIPHER_CBC_CTS) !=
        0)
        throw std::runtime_error("cannot open the cipher");
    // From here the handle is owned, so a throw below still closes it.
    m_handle.reset(raw);
    // SHA-1 outputs: the rare "weak" one must work as well.
    gcry_cipher_ctl(raw, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    std::array<unsigned char, 20> digest;
    gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), keyText.data(), keyText.size());
    const gcry_error_t error = gcry_cipher_setkey(raw, digest.data(), digest.size());
    // GPG_ERR_WEAK_KEY is tolerated because weak keys were just allowed. The key is usable even
    // then.
    if (error != 0 && gcry_err_code(error) != GPG_ERR_WEAK_KEY)
        throw std::runtime_error("cannot key the cipher");
}

std::string ExchangeCipher::Encipher(std::string_view text) {
    std::string out;
    if (!Transform(true, text, out))
        throw std::runtime_error("cipher failure");
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(out.size() * 2);
    for (unsigned char byte : out) {
        hex += Digits[byte >> 4];
        hex += Digits[byte & 0x0F];
    }
    return hex;
}

std::string ExchangeCipher::Decipher(std::string_view hexText) {
    // Odd length fails at once. An empty hex string gives "", the same result as a failure.
    if (hexText.size() % 2 != 0)
        return {};
    std::string bytes(hexText.size() / 2, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexValue(hexText[2 * i]);
        const int low = HexValue(hexText[2 * i + 1]);
        if (high < 0 || low < 0)
            return {};
        bytes[i] = static_cast<char>(high << 4 | low);
    }
    std::string plain;
    return Transform(false, bytes, plain) ? plain : std::string();
}

// Stealing applies only beyond one block, so one handle serves every length.
bool ExchangeCipher::Transform(bool encipher, std::string_view in, std::string& out) {
    // The output has the input's length. With stealing, texts of a block or more are not padded,
    // so an empty input gives empty output.
    out.assign(in.size(), '\0');
    if (in.empty())
        return true;
    const std::array<unsigned char, BlockSize> iv{};
    if (gcry_cipher_setiv(m_handle.get(), iv.data(), iv.size()) != 0)
        return false;
    // Below one block, the zero block is enciphered in place (null input) to make a keystream that
    // is XORed in. XOR is its own inverse, so the same path serves both directions. A 5-byte text
    // uses the first 5 stream bytes.
    if (in.size() < BlockSize) {
        std::array<unsigned char, BlockSize> stream{};
        if (gcry_cipher_encrypt(m_handle.get(), stream.data(), stream.size(), nullptr, 0) != 0)
            return false;
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = static_cast<char>(static_cast<unsigned char>(in[i]) ^ stream[i]);
        return true;
    }
    return (encipher
                ? gcry_cipher_encrypt(m_handle.get(), out.data(), out.size(), in.data(), in.size())
                : gcry_cipher_decrypt(m_handle.get(), out.data(), out.size(), in.data(),
                                      in.size())) == 0;
}

bool ExchangeCipher::AgreesWithCore() {
    const std::string key = SHA1Hex("exchange cipher self-check");
    ExchangeCipher cipher(key);
    const std::string sample = "VER: 0.1.0.1 and a longer tail";
    // Lengths 0 to 25 cover empty, shorter than a block, exactly one block, between blocks and
    // several blocks.
    for (std::size_t length = 0; length <= 3 * BlockSize + 1; ++length) {
        const std::string text = sample.substr(0, length);
        const std::string hex = cipher.Encipher(text);
        if (hex != EncipherText(text, key) || cipher.Decipher(hex) != text)
            return false;
    }
    // "not hex" has 7 characters, so the odd-length check rejects it.
    return cipher.Decipher("not hex").empty();
}

std::string NonceText(std::size_t length) {
    static constexpr char Alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    // 62 characters; the array's closing NUL is excluded.
    constexpr unsigned AlphabetSize = sizeof(Alphabet) - 1;
    // Bytes at or above the largest multiple of 62 are dropped, so that every
    // character keeps exactly the same chance.
    constexpr unsigned Limit = 256 / AlphabetSize * AlphabetSize;
    EnsureCryptoLibrary();
    std::string text;
    text.reserve(length);
    std::array<unsigned char, 64> pool;
    while (text.size() < length) {
        // The pool is refilled 64 bytes at a time until enough bytes pass the limit. Length 0
        // returns at once.
        gcry_create_nonce(pool.data(), pool.size());
        for (unsigned char byte : pool) {
            if (text.size() == length)
                break;
            // Limit is 248, so bytes 248 to 255 (about 3%) are skipped. Byte 75 gives 75 % 62 =
            // 13, which is 'n'.
            if (byte < Limit)
                text += Alphabet[byte % AlphabetSize];
        }
    }
    return text;
}

} // namespace horalis::bench
