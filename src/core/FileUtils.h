#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace horalis {

// Writes `content` to `fileName` through a temporary file in the same folder
// and a rename, so readers see the old file or the new one, never a part.
// Missing parent folders are created. An existing file keeps its permissions;
// a new one gets `newFilePermissions` when given. On failure the old file is
// untouched, `error` (when given) says why, and the result is false.
bool WriteFileAtomically(const std::string& fileName, std::string_view content,
                         std::string* error = nullptr,
                         std::optional<std::filesystem::perms> newFilePermissions = std::nullopt);

// Reads a whole file of at most `maxSize` bytes; false (with the reason) when
// it is missing, unreadable or larger.
bool ReadWholeFile(const std::string& fileName, std::string& content, std::uint64_t maxSize,
                   std::string* error = nullptr);

// Size in bytes; -1 when the file does not exist or cannot be opened for reading.
std::int64_t FileSizeOf(const std::string& fileName);

} // namespace horalis
