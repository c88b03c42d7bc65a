#include "core/TextCipher.h"

#include <gcrypt.h>

#include <array>
#include <memory>
#include <mutex>
#include <type_traits>

namespace horalis {
namespace {

constexpr std::size_t BlockSize = 8;
constexpr std::size_t Sha1Size = 20;

std::mutex seedMutex;
std::string defaultKeyText; // guarded by seedMutex

struct CipherCloser {
    void operator()(gcry_cipher_hd_t handle) const { gcry_cipher_close(handle); }
};
using CipherHandle = std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherCloser>;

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

// One Blowfish handle, keyed once: the key schedule is the expensive part.
// CBC with stealing for more than a block; a single block is plain CBC.
gcry_error_t OpenKeyed(const std::string& keyText, std::size_t textSize, CipherHandle& handle) {
    EnsureCryptoLibrary();
    gcry_cipher_hd_t raw = nullptr;
    const unsigned flags = textSize > BlockSize ? GCRY_CIPHER_CBC_CTS : 0;
    gcry_error_t error = gcry_cipher_open(&raw, GCRY_CIPHER_BLOWFISH, GCRY_CIPHER_MODE_CBC, flags);
    if (error)
        return error;
    handle.reset(raw);
    // The keys are SHA-1 outputs; refusing the rare "weak" ones would make
    // about one key in 20,000 fail at random. With weak keys allowed the
    // library still reports them, but keeps the key: that report is no error.
    error = gcry_cipher_ctl(raw, GCRYCTL_SET_ALLOW_WEAK_KEY, nullptr, 1);
    if (error)
        return error;
    std::array<unsigned char, Sha1Size> digest;
    gcry_md_hash_buffer(GCRY_MD_SHA1, digest.data(), keyText.data(), keyText.size());
    error = gcry_cipher_setkey(raw, digest.data(), digest.size());
    Wipe(digest.data(), digest.size());
    if (error && gcry_err_code(error) != GPG_ERR_WEAK_KEY)
        return error;
    const std::array<unsigned char, BlockSize> iv{};
    return gcry_cipher_setiv(raw, iv.data(), iv.size());
}

gcry_error_t Transform(bool encipher, std::string_view in, const std::string& keyText,
                       std::string& out) {
    out.assign(in.size(), '\0');
    if (in.empty())
        return 0;
    CipherHandle handle;
    gcry_error_t error = OpenKeyed(keyText, in.size(), handle);
    if (error)
        return error;
    if (in.size() < BlockSize) {
        // Too short to steal from: a key stream from the enciphered IV, the
        // same in both directions.
        std::array<unsigned char, BlockSize> stream{};
        error = gcry_cipher_encrypt(handle.get(), stream.data(), stream.size(), nullptr, 0);
        if (!error)
            for (std::size_t i = 0; i < in.size(); ++i)
                out[i] = static_cast<char>(static_cast<unsigned char>(in[i]) ^ stream[i]);
        Wipe(stream.data(), stream.size());
        return error;
    }
    // The library's stealing always swaps the last two blocks (CS3), also
    // when the length is a multiple of the block size.
    return encipher
               ? gcry_cipher_encrypt(handle.get(), out.data(), out.size(), in.data(), in.size())
               : gcry_cipher_decrypt(handle.get(), out.data(), out.size(), in.data(), in.size());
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
    const std::string keyText = KeyTextFor(key);
    std::string cipher;
    if (const gcry_error_t error = Transform(true, text, keyText, cipher))
        throw CipherError(std::string("Cipher failure: ") + gcry_strerror(error));
    return ToHex(reinterpret_cast<const unsigned char*>(cipher.data()), cipher.size());
}

std::string DecipherText(std::string_view hexText, std::string_view key) {
    const std::string keyText = KeyTextFor(key);
    std::string cipher;
    if (!FromHex(hexText, cipher))
        return {};
    std::string plain;
    if (Transform(false, cipher, keyText, plain))
        return {};
    return plain;
}

} // namespace horalis
