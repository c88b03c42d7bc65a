#pragma once

#include <gcrypt.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace horalis::bench {

// The cipher of EncipherText/DecipherText (Blowfish keyed with the SHA-1 of
// the key text, zero IV, CBC with stealing, short texts XORed with the
// enciphered IV), keyed once for all messages of an exchange: the key
// schedule is what costs. The benchmark programs use it where the protocol's
// own cost is wanted, not the core's.
class ExchangeCipher {
public:
    // Throws std::runtime_error when the library refuses.
    explicit ExchangeCipher(std::string_view keyText);

    // Upper-case hex; throws std::runtime_error on a cipher failure.
    std::string Encipher(std::string_view text);
    // "" for invalid hex or a cipher failure.
    std::string Decipher(std::string_view hexText);

    // A program that ciphered differently from the agents would measure
    // nothing: compares with the core's functions over every length class.
    static bool AgreesWithCore();

private:
    struct Closer {
        void operator()(gcry_cipher_hd_t handle) const { gcry_cipher_close(handle); }
    };

    bool Transform(bool encipher, std::string_view in, std::string& out);

    std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, Closer> m_handle;
};

// `length` characters of a-z, A-Z, 0-9, each with the same chance, from the
// nonce generator: unpredictable enough for a challenge, and far cheaper than
// the strong generator behind RandomText.
std::string NonceText(std::size_t length);

} // namespace horalis::bench
