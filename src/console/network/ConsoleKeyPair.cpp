/*
 * Loads the console's ed25519 SSH key pair from its data folder, creating and writing both halves
 * the first time. Ensure is the entry point: under the mutex it creates the files only when the
 * private key file is missing, then reads the private key back from disk, so the handle it keeps
 * is the one stored. PrivateKey and PublicKeyLine hand out that cached handle and its text line
 * under the same mutex, and the destructor frees the handle.
 */
#include "console/network/ConsoleKeyPair.h"

#include "core/FileUtils.h"

#include <filesystem>

namespace horalis {
namespace {

namespace fs = std::filesystem;
constexpr auto OwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
constexpr const char* KeyComment = "horalis-console";

// Adds a trailing '/' so file names can be appended directly, e.g. "data" becomes "data/"; an
// empty folder stays empty, so the files are then named relative to the working directory.
std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder;
}

// Builds "<key type> <base64> horalis-console"; an empty string on export failure, which Create
// treats as a failed creation.
std::string PublicLineOf(ssh_key key) {
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &base64) != SSH_OK || base64 == nullptr)
        return {};
    std::string line =
        std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + base64 + " " + KeyComment;
    ssh_string_free_char(base64);
    return line;
}

} // namespace

TConsoleKeyPair::TConsoleKeyPair(std::string dataFolder)
    : m_folder(WithSeparator(std::move(dataFolder))) {}

TConsoleKeyPair::~TConsoleKeyPair() {
    if (m_key != nullptr)
        ssh_key_free(m_key);
}

bool TConsoleKeyPair::Ensure(std::string* error) {
    // The lock is held for the whole load, so threads calling at once create and load the pair
    // only once; later calls return at once.
    std::lock_guard lock(m_mutex);
    if (m_key != nullptr)
        return true;
    std::error_code ignored;
    // An existing but unreadable or corrupt private key fails here rather than being replaced by a
    // new pair.
    if (!fs::exists(PrivateKeyFile(), ignored) && !Create(error))
        return false;
    std::string text;
    if (!ReadWholeFile(PrivateKeyFile(), text, 64 * 1024, error))
        return false;
    ssh_key key = nullptr;
    if (ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &key) != SSH_OK) {
        if (error != nullptr)
            *error = "the console's SSH key " + PrivateKeyFile() + " cannot be read";
        return false;
    }
    // m_key is set only after a successful import, so a failed Ensure leaves the object unloaded
    // and a later call tries again.
    m_key = key;
    m_publicLine = PublicLineOf(key);
    return true;
}

bool TConsoleKeyPair::Create(std::string* error) {
    ssh_key key = nullptr;
    if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) {
        if (error != nullptr)
            *error = "cannot create the console's SSH key";
        return false;
    }
    char* privateText = nullptr;
    const bool exported =
        ssh_pki_export_privkey_base64(key, nullptr, nullptr, nullptr, &privateText) == SSH_OK;
    const std::string publicLine = PublicLineOf(key);
    // The generated key is freed here; Ensure loads the written file afterwards instead of keeping
    // this handle.
    ssh_key_free(key);
    if (!exported || privateText == nullptr || publicLine.empty()) {
        if (privateText != nullptr)
            ssh_string_free_char(privateText);
        if (error != nullptr)
            *error = "cannot create the console's SSH key";
        return false;
    }
    const std::string privateKey = privateText;
    ssh_string_free_char(privateText);
    // The public half first: a private key without it is still usable, the
    // other way round would leave a pair that cannot log in.
    return WriteFileAtomically(PublicKeyFile(), publicLine + "\n", error, OwnerOnly) &&
           WriteFileAtomically(PrivateKeyFile(), privateKey, error, OwnerOnly);
}

// Returns the handle itself, owned and freed by this object: callers must not free it or use it
// after the object is gone.
ssh_key TConsoleKeyPair::PrivateKey() const {
    std::lock_guard lock(m_mutex);
    return m_key;
}

std::string TConsoleKeyPair::PublicKeyLine() const {
    std::lock_guard lock(m_mutex);
    return m_publicLine;
}

} // namespace horalis
