/*
 * Makes a new, uniquely named folder under the system's temporary folder, open to its owner only,
 * and removes it with its whole content on destruction. The free functions read and write whole
 * files byte for byte.
 */
#include "support/TempFolder.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace horalis::test {
namespace fs = std::filesystem;

TempFolder::TempFolder(const std::string& prefix) {
    // A random name that nobody had: create_directory refuses an existing one.
    std::random_device random;
    // Up to 100 random 8-hex-digit suffixes are tried; create_directory returns false for a name
    // that already exists, so a clash simply moves on to the next try.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(random()));
        const fs::path candidate = fs::temp_directory_path() / (prefix + suffix);
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            // owner_all: read, write and search for the owner only, whatever the umask left.
            fs::permissions(candidate, fs::perms::owner_all, error);
            m_path = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // Errors are ignored because a destructor must not throw.
    fs::remove_all(m_path, ec);
}

std::string ReadTextFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // An unreadable file leaves the stream failed, and the iterator range is then empty.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteTextFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace horalis::test
