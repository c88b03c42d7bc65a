#include "core/TextCipher.h"

#include <gcrypt.h>

#include <array>
#include <mutex>

namespace horalis {
namespace {

constexpr std::size_t BlockSize = 8;
constexpr std::size_t Sha1Size = 20;

std::mutex seedMutex;
std::string defaultKeyText; // guarded by seedMutex

// Key material should not linger on the stack after use.
void Wipe(void* data, std::size_t size) {
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
    while (size-- > 0)
        *bytes++ = 0;
}

std::string KeyTextFor(std::string_view key) {
    if (!key.empty())
        return std::string(key);
    std::lock_guard lock(seedMutex);
    if (defaultKeyText.empty())
        throw CipherError("Call SetSeed First");
    return defaultKeyText;
}

std::string ToHex(const unsigned char* data, std::size_t size) {
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        hex += Digits[data[i] >> 4];
        hex += Digits[data[i] & 0x0F];
    }
    return hex;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

bool FromHex(std::string_view hex, std::string& bytes) {
    if (hex.size() % 2 != 0)
        return false;
    bytes.clear();
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high << 4 | low);
    }
    return true;
}

} // namespace

void EnsureCryptoLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        // Another library of the process may have finished the set-up already.
        if (!gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
            gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

void SetSeed(std::string_view text) {
    std::lock_guard lock(seedMutex);
    defaultKeyText.assign(text);
}

std::string SHA1Hex(std::string_view text) {
    EnsureCryptoLibrary();
    std::array<unsigned char, Sha1Size> digest;
    gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), text.data(), text.size());
    return ToHex(digest.data(), digest.size());
}

std::string EncipherText(std::string_view text, std::string_view key) {
    return KeyedCipher(key).Encipher(text);
}

std::string DecipherText(std::string_view hexText, std::string_view key) {
    return KeyedCipher(key).Decipher(hexText);
}

KeyedCipher::KeyedCipher(std::string_view key) {
    const std::string keyText = KeyTextFor(key);
    EnsureCryptoLibrary();
    // The block function alone: the chaining and the stealing are done here,
    // so one keyed handle serves texts of every length in both directions.
    gcry_error_t error =
        gcry_cipher_open(&m_handle, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_ECB, 0);
    // The keys are SHA-1 outputs; refusing the rare "weak" ones would make
    // about one key in 20,000 fail at random. With weak keys allowed the
    // library still reports them, but keeps the key: that report is no error.
    if (!error)
        error = gcry_cipher_ctl(m_handle, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    if (!error) {
        std::array<unsigned char, Sha1Size> digest;
        gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), keyText.data(), keyText.size());
        error = gcry_cipher_setkey(m_handle, digest.data(), digest.size());
        Wipe(digest.data(), digest.size());
        if (gcry_err_code(error) == GPG_ERR_WEAK_KEY)
            error = 0;
    }
    m_keyError = error;
}

KeyedCipher::~KeyedCipher() {
    if (m_handle != nullptr)
        gcry_cipher_close(m_handle);
}

namespace {

using Block = std::array<unsigned char, BlockSize>;

Block BlockAt(std::string_view text, std::size_t offset) {
    Block block{}; // a short last block is padded with zeros
    for (std::size_t i = 0; i < BlockSize && offset + i < text.size(); ++i)
        block[i] = static_cast<unsigned char>(text[offset + i]);
    return block;
}

Block Xor(const Block& a, const Block& b) {
    Block result;
    for (std::size_t i = 0; i < BlockSize; ++i)
        result[i] = a[i] ^ b[i];
    return result;
}

void Put(std::string& out, std::size_t offset, const Block& block, std::size_t count = BlockSize) {
    for (std::size_t i = 0; i < count; ++i)
        out[offset + i] = static_cast<char>(block[i]);
}

} // namespace

unsigned KeyedCipher::Transform(bool encipher, std::string_view in, std::string& out) {
    out.assign(in.size(), '\0');
    if (m_keyError)
        return m_keyError;
    if (in.empty())
        return 0;
    gcry_error_t error = 0;
    auto encrypt = [&](Block block) {
        if (!error)
            error = gcry_cipher_encrypt(m_handle, block.data(), block.size(), nullptr, 0);
        return block;
    };
    auto decrypt = [&](Block block) {
        if (!error)
            error = gcry_cipher_decrypt(m_handle, block.data(), block.size(), nullptr, 0);
        return block;
    };
    const Block zero{}; // the IV
    if (in.size() < BlockSize) {
        // Too short to steal from: a key stream from the enciphered IV, the
        // same in both directions.
        Block stream = encrypt(zero);
        Put(out, 0, Xor(stream, BlockAt(in, 0)), in.size());
        Wipe(stream.data(), stream.size());
        return error;
    }
    if (in.size() == BlockSize) {
        Put(out, 0, encipher ? encrypt(BlockAt(in, 0)) : decrypt(BlockAt(in, 0)));
        return error;
    }
    // CBC with cipher-text stealing, the last two blocks always swapped
    // (CS3), also when the length is a multiple of the block size.
    const std::size_t blocks = (in.size() + BlockSize - 1) / BlockSize;
    const std::size_t tail = in.size() - (blocks - 1) * BlockSize; // 1..8 bytes
    const std::size_t last = (blocks - 1) * BlockSize;             // offset of the short block
    const std::size_t beforeLast = last - BlockSize;
    if (encipher) {
        Block chain = zero;
        for (std::size_t offset = 0; offset < last; offset += BlockSize) {
            chain = encrypt(Xor(BlockAt(in, offset), chain));
            if (offset < beforeLast)
                Put(out, offset, chain);
        }
        // The zero-padded last block, chained on the block before it, goes
        // first; the block before it follows, cut to the length of the tail.
        Put(out, beforeLast, encrypt(Xor(BlockAt(in, last), chain)));
        Put(out, last, chain, tail);
        return error;
    }
    // The full block before the tail: its first bytes are the tail, the rest
    // comes out of deciphering the swapped last block.
    const Block swapped = decrypt(BlockAt(in, beforeLast));
    Block beforeLastCipher = BlockAt(in, last);
    for (std::size_t i = tail; i < BlockSize; ++i)
        beforeLastCipher[i] = swapped[i];
    Put(out, last, Xor(swapped, beforeLastCipher), tail);
    Block chain = zero;
    for (std::size_t offset = 0; offset < last; offset += BlockSize) {
        const Block cipher = offset < beforeLast ? BlockAt(in, offset) : beforeLastCipher;
        Put(out, offset, Xor(decrypt(cipher), chain));
        chain = cipher;
    }
    return error;
}

std::string KeyedCipher::Encipher(std::string_view text) {
    std::string cipher;
    if (const gcry_error_t error = Transform(true, text, cipher))
        throw CipherError(std::string("Cipher failure: ") + gcry_strerror(error));
    return ToHex(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size());
}

std::string KeyedCipher::Decipher(std::string_view hexText) {
    std::string cipher;
    if (!FromHex(hexText, cipher))
        return {};
    std::string plain;
    if (Transform(false, cipher, plain))
        return {};
    return plain;
}

} // namespace horalis
