#pragma once

#include <libssh/libssh.h>

#include <mutex>
#include <string>

namespace horalis {

// The console's own SSH key pair, kept in its data folder ("console_ed25519"
// and "console_ed25519.pub", owner-only) and created at first use. PCs that
// list its public key let the console in without a password. Loaded once;
// shared by the job threads.
class TConsoleKeyPair {
public:
    static constexpr const char* FileName = "console_ed25519";

    explicit TConsoleKeyPair(std::string dataFolder);
    ~TConsoleKeyPair();
    TConsoleKeyPair(const TConsoleKeyPair&) = delete;
    TConsoleKeyPair& operator=(const TConsoleKeyPair&) = delete;

    // Loads the private key, creating the pair first when there is none.
    // False with the reason when neither works.
    bool Ensure(std::string* error);
    // Valid after Ensure succeeded; owned by this object.
    ssh_key PrivateKey() const;
    // "ssh-ed25519 AAAA... horalis-console", as a PC's authorized_keys lists it.
    std::string PublicKeyLine() const;

    std::string PrivateKeyFile() const { return m_folder + FileName; }
    std::string PublicKeyFile() const { return PrivateKeyFile() + ".pub"; }

private:
    bool Create(std::string* error);

    std::string m_folder;
    mutable std::mutex m_mutex; // guards what follows
    ssh_key m_key = nullptr;
    std::string m_publicLine;
};

} // namespace horalis
