#pragma once

#include <mutex>
#include <string>

namespace horalis {

// The host keys of the PCs the console has reached over SSH, in a file of
// its own in the console's data folder: one line "host key-type base64" per
// PC. A PC's key is recorded on first contact; a different key later is
// refused, so a machine that takes over a PC's address cannot learn the
// password typed for it. Several job threads use one instance.
class TKnownHosts {
public:
    enum class Verdict { Known, New, Changed };

    explicit TKnownHosts(std::string fileName) : m_fileName(std::move(fileName)) {}

    const std::string& FileName() const { return m_fileName; }

    // What the file says about `host` offering this key.
    Verdict Check(const std::string& host, const std::string& keyType,
                  const std::string& keyBase64) const;
    // Records the key of a host seen for the first time (the file is
    // rewritten through a temporary file, owner-only). False with the reason
    // when the file cannot be written, or when another key was recorded for
    // the host meanwhile.
    bool Record(const std::string& host, const std::string& keyType, const std::string& keyBase64,
                std::string* error);
    // Forgets the host's key (after the administrator confirmed a new one).
    bool Forget(const std::string& host, std::string* error);

private:
    // The recorded "type base64" of the host; empty when none.
    std::string Lookup(const std::string& content, const std::string& host) const;
    std::string ReadFile() const;

    std::string m_fileName;
    mutable std::mutex m_mutex; // one writer at a time, and no reader of half a change
};

} // namespace horalis
