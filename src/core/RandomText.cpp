#include "core/RandomText.h"

#include "core/TextCipher.h"

#include <gcrypt.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace horalis {
namespace {

// A key stream per thread: ChaCha20 keyed once from the strong pool, then
// asked for bytes without a system call. Keyed anew well before its block
// counter could wrap.
class ThreadRandom {
public:
    ~ThreadRandom() {
        if (m_handle != nullptr)
            gcry_cipher_close(m_handle);
    }

    // False when the library cannot give a stream; the caller then falls
    // back to the library's nonce generator.
    bool Fill(unsigned char* data, std::size_t size) {
        if ((m_handle == nullptr || m_used + size > RekeyAfter) && !Rekey())
            return false;
        std::fill(data, data + size, 0);
        if (gcry_cipher_encrypt(m_handle, data, size, nullptr, 0) != 0)
            return false;
        m_used += size;
        return true;
    }

private:
    static constexpr std::uint64_t RekeyAfter = std::uint64_t{1} << 30;

    bool Rekey() {
        EnsureCryptoLibrary();
        if (m_handle == nullptr &&
            gcry_cipher_open(&m_handle, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_STREAM, 0) != 0) {
            m_handle = nullptr;
            return false;
        }
        std::array<unsigned char, 32> key;
        gcry_randomize(key.data(), key.size(), GCRY_STRONG_RANDOM);
        const std::array<unsigned char, 12> nonce{};
        const bool keyed = gcry_cipher_setkey(m_handle, key.data(), key.size()) == 0 &&
                           gcry_cipher_setiv(m_handle, nonce.data(), nonce.size()) == 0;
        std::fill(key.begin(), key.end(), 0);
        m_used = 0;
        return keyed;
    }

    gcry_cipher_hd_t m_handle = nullptr;
    std::uint64_t m_used = 0;
};

void RandomBytes(unsigned char* data, std::size_t size) {
    // The library first: what it tidies at exit is then tidied after the
    // thread's stream is closed (some C runtimes run both in one list, the
    // later registered first).
    EnsureCryptoLibrary();
    thread_local ThreadRandom random;
    if (!random.Fill(data, size))
        gcry_create_nonce(data, size);
}

} // namespace

std::string RandomText(std::size_t length) {
    static constexpr char Alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr unsigned AlphabetSize = sizeof(Alphabet) - 1;
    // Bytes at or above the largest multiple of 62 are dropped, so that every
    // character keeps exactly the same chance.
    constexpr unsigned Limit = 256 / AlphabetSize * AlphabetSize;

    std::string text;
    text.reserve(length);
    std::array<unsigned char, 64> pool;
    while (text.size() < length) {
        RandomBytes(pool.data(), pool.size());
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
