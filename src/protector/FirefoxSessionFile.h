#pragma once

#include "protector/SessionWindow.h"

#include <string>
#include <string_view>
#include <vector>

namespace horalis {

// Reads the session file the Firefox family keeps of its open windows
// ("<profile>/sessionstore-backups/recovery.jsonlz4"): "mozLz40\0", the
// 32-bit little-endian size of the content, then the content (JSON) as one
// LZ4 block. Private windows are never in it.
class FirefoxSessionFile {
public:
    // Largest file, and largest content, accepted.
    static constexpr std::size_t MaxFileSize = 32u * 1024u * 1024u;
    static constexpr std::size_t MaxContentSize = 128u * 1024u * 1024u;

    // The JSON content of a file; false (with the reason) when it is not one.
    static bool Decompress(std::string_view bytes, std::string& json, std::string* error = nullptr);
    // The windows of the JSON content: per window its position and size and
    // the current page of its selected tab (both indices count from 1).
    static bool ParseJson(std::string_view json, std::vector<SessionWindow>& windows,
                          std::string* error = nullptr);
    static bool Parse(std::string_view bytes, std::vector<SessionWindow>& windows,
                      std::string* error = nullptr);
    // The file form of a JSON content (for tests and tools).
    static std::string Compress(std::string_view json);
};

} // namespace horalis
