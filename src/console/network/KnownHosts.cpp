/*
 * Stores host keys as "host type key" lines and finds a host by the first word of a line. Each
 * public call rereads the file under the mutex. Record appends a line and Forget filters lines
 * out, and both rewrite the whole file through WriteFileAtomically with owner-only permissions.
 */
#include "console/network/KnownHosts.h"

#include "core/FileUtils.h"

#include <filesystem>
#include <sstream>

namespace horalis {
namespace {

constexpr std::uint64_t MaxFileSize = 16 * 1024 * 1024;

constexpr auto OwnerOnly = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// Host names and key texts never hold blanks; one that did would break the
// line format, so it is refused rather than written.
bool IsWord(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
            return false;
    return true;
}

} // namespace

std::string TKnownHosts::ReadFile() const {
    std::string content;
    // When reading fails, the content counts as empty, so Check says New and Record starts the
    // file from scratch.
    if (!ReadWholeFile(m_fileName, content, MaxFileSize))
        return {};
    return content;
}

std::string TKnownHosts::Lookup(const std::string& content, const std::string& host) const {
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, type, key;
        // Lines with fewer than three words are skipped, words after the third are ignored, and
        // the first line naming the host wins.
        if (words >> name >> type >> key && name == host)
            return type + " " + key;
    }
    return {};
}

TKnownHosts::Verdict TKnownHosts::Check(const std::string& host, const std::string& keyType,
                                        const std::string& keyBase64) const {
    std::lock_guard lock(m_mutex);
    const std::string recorded = Lookup(ReadFile(), host);
    if (recorded.empty())
        return Verdict::New;
    // Compared as one "type key" string, so a host recorded with one key type and now offering
    // another gives Changed, not New.
    return recorded == keyType + " " + keyBase64 ? Verdict::Known : Verdict::Changed;
}

bool TKnownHosts::Record(const std::string& host, const std::string& keyType,
                         const std::string& keyBase64, std::string* error) {
    if (!IsWord(host) || !IsWord(keyType) || !IsWord(keyBase64)) {
        if (error != nullptr)
            *error = "the host key of " + host + " cannot be recorded";
        return false;
    }
    std::lock_guard lock(m_mutex);
    std::string content = ReadFile();
    const std::string recorded = Lookup(content, host);
    // Recording the same key twice succeeds without writing, so a second thread that raced for the
    // same host gets no error.
    if (recorded == keyType + " " + keyBase64)
        return true;
    if (!recorded.empty()) {
        if (error != nullptr)
            *error = "another host key was recorded for " + host;
        return false;
    }
    if (!content.empty() && content.back() != '\n')
        content += '\n';
    content += host + " " + keyType + " " + keyBase64 + "\n";
    return WriteFileAtomically(m_fileName, content, error, OwnerOnly);
}

bool TKnownHosts::Forget(const std::string& host, std::string* error) {
    std::lock_guard lock(m_mutex);
    std::istringstream lines(ReadFile());
    std::string line, kept;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        if (words >> name && name == host)
            continue;
        // Each kept line gets its own newline, even when the file lacked a final one; the file is
        // rewritten even if the host had no line.
        kept += line + "\n";
    }
    return WriteFileAtomically(m_fileName, kept, error, OwnerOnly);
}

} // namespace horalis
