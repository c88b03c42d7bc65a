#pragma once

#include "core/TimeTemplate.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace horalis {

// The last template fetched for each user and for this PC, so that a logon
// while the server is away is still protected. One template file per entry
// (it carries its name and revision; its modification time is the fetch
// time), named after a digest of the normalised user or PC name, so no name
// can reach outside the folder. Only the agent may read or write the folder.
class TemplateCache {
public:
    enum class Kind { User, PC };
    // Real templates are a few KiB; a larger stream is not kept.
    static constexpr std::size_t MaxEntrySize = 1024 * 1024;
    // The oldest entries go when there are more.
    static constexpr std::size_t MaxEntries = 256;

    struct Entry {
        TTimeTemplate tmpl;
        std::chrono::system_clock::time_point fetched;
    };

    explicit TemplateCache(std::string folder);

    // Creates the folder (owner only) and takes it back from anyone else.
    bool Prepare(std::string* error);

    // Keeps `stream` (a template stream as received) under `name`.
    bool Store(Kind kind, const std::string& name, const std::string& stream, std::string* error);
    // Forgets the entry of `name`; true when none is left.
    bool Erase(Kind kind, const std::string& name);
    // The entry of `name` when one is kept and loads.
    std::optional<Entry> Find(Kind kind, const std::string& name) const;

    const std::string& Folder() const { return m_folder; }
    // Trimmed and upper-cased (ASCII), as the server compares names.
    static std::string NormalisedName(const std::string& name);
    std::string EntryFile(Kind kind, const std::string& name) const;

private:
    void Trim() const;

    std::string m_folder;
};

} // namespace horalis
