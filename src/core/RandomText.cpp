#include "core/RandomText.h"

#include "core/TextCipher.h"

#include <gcrypt.h>

#include <array>

namespace horalis {

std::string RandomText(std::size_t length) {
    static constexpr char Alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr unsigned AlphabetSize = sizeof(Alphabet) - 1;
    // Bytes at or above the largest multiple of 62 are dropped, so that every
    // character keeps exactly the same chance.
    constexpr unsigned Limit = 256 / AlphabetSize * AlphabetSize;

    EnsureCryptoLibrary();
    std::string text;
    text.reserve(length);
    std::array<unsigned char, 64> pool;
    while (text.size() < length) {
        gcry_create_nonce(pool.data(), pool.size());
        for (unsigned char byte : pool) {
            if (text.size() == length)
                break;
            if (byte < Limit)
                text += Alphabet[byte % AlphabetSize];
        }
    }
    return text;
}

} // namespace horalis
