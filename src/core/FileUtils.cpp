/*
 * Writes, reads and measures whole files. A write stages the content beside the target, or inside
 * a private staging folder when the final permissions keep group and others out. It then gives the
 * staged file those permissions and renames it over the target, retrying while the rename is
 * denied. Reads refuse folders and anything above the caller's size limit before allocating, and
 * failures reach the caller through the optional error text.
 */
#include "core/FileUtils.h"

#include <atomic>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

namespace horalis {
namespace fs = std::filesystem;
namespace {

// How long a replace waits for readers of the old file: a second at most.
constexpr int RenameAttempts = 50;
// Fifty pauses of 20 ms make up the second stated above; raising either lengthens how long a
// blocked save can hold up its caller.
constexpr auto RenamePause = std::chrono::milliseconds(20);

void SetError(std::string* error, std::string text) {
    if (error != nullptr)
        *error = std::move(text);
}

// Unique among threads and processes writing into the same folder.
std::string TemporarySuffix() {
    static std::atomic<unsigned> counter{0};
    static const unsigned processTag = std::random_device{}();
    return ".tmp-" + std::to_string(processTag) + "-" + std::to_string(counter++);
}

} // namespace

// A file meant for its owner alone is staged inside a fresh folder that only
// the owner may enter, so nobody can open it while its content is written
// with the default permissions.
bool IsPrivate(fs::perms permissions) {
    // Only group and others bits count; unknown permissions, as for a new file with none
    // requested, are not private.
    constexpr auto othersAccess = fs::perms::group_all | fs::perms::others_all;
    return permissions != fs::perms::unknown && (permissions & othersAccess) == fs::perms::none;
}

bool WriteFileAtomically(const std::string& fileName, std::string_view content, std::string* error,
                         std::optional<fs::perms> newFilePermissions) {
    const fs::path target(fileName);
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            SetError(error, "cannot create folder " + target.parent_path().string() + ": " +
                                ec.message());
            return false;
        }
    }
    std::error_code statusError;
    const auto existing = fs::status(target, statusError);
    // An existing target's permissions win; a new file takes the requested ones, or unknown, which
    // later means leaving the staged file's defaults alone.
    const fs::perms finalPermissions = !statusError && fs::exists(existing)
                                           ? existing.permissions()
                                           : newFilePermissions.value_or(fs::perms::unknown);

    fs::path stagingFolder;
    fs::path temporary = target.string() + TemporarySuffix();
    if (IsPrivate(finalPermissions)) {
        stagingFolder = temporary;
        // create_directory returns false when the path already exists, so an entry already bearing
        // the staging name is refused, not reused.
        if (!fs::create_directory(stagingFolder, ec) || ec) {
            SetError(error, "cannot create " + stagingFolder.string());
            return false;
        }
        // A failure here stays in ec and is handled below, once cleanUp exists to remove the
        // folder just made.
        fs::permissions(stagingFolder, fs::perms::owner_all, ec);
        temporary = stagingFolder / target.filename();
    }
    // After a successful rename the staged file is gone, so this then only removes the empty
    // staging folder, if any.
    auto cleanUp = [&] {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        if (!stagingFolder.empty())
            fs::remove(stagingFolder, ignored);
    };
    if (ec) {
        cleanUp();
        SetError(error, "cannot protect " + stagingFolder.string() + ": " + ec.message());
        return false;
    }
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) {
            cleanUp();
            SetError(error, "cannot create " + temporary.string());
            return false;
        }
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.close();
        if (!out) {
            cleanUp();
            SetError(error, "cannot write " + temporary.string());
            return false;
        }
    }
    // Set before the rename, so the file appears under the target name with its final permissions;
    // the next line drops any error so only the rename decides the result.
    if (finalPermissions != fs::perms::unknown)
        fs::permissions(temporary, finalPermissions, ec);
    ec.clear();
    fs::rename(temporary, target, ec);
    // Windows refuses to replace a file while someone reads it (the Protector
    // reading the template the agent writes); readers let go within moments.
    for (int attempt = 0; ec == std::errc::permission_denied && attempt < RenameAttempts;
         ++attempt) {
        // Only permission_denied is retried, at most 50 times; any other error leaves the loop at
        // once and fails below.
        std::this_thread::sleep_for(RenamePause);
        ec.clear();
        fs::rename(temporary, target, ec);
    }
    if (ec) {
        cleanUp();
        SetError(error, "cannot replace " + fileName + ": " + ec.message());
        return false;
    }
    cleanUp();
    return true;
}

bool ReadWholeFile(const std::string& fileName, std::string& content, std::uint64_t maxSize,
                   std::string* error) {
    std::error_code ec;
    if (fs::is_directory(fileName, ec)) {
        SetError(error, fileName + " is a folder");
        return false;
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        // Existence is checked only after the open fails, to tell a missing file from one that
        // cannot be opened.
        SetError(error, fs::exists(fileName, ec) ? "cannot open " + fileName
                                                 : fileName + " does not exist");
        return false;
    }
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::int64_t>(in.tellg());
    if (size < 0) {
        SetError(error, "cannot read " + fileName);
        return false;
    }
    if (static_cast<std::uint64_t>(size) > maxSize) {
        SetError(error, fileName + " is too large (" + std::to_string(size) + " bytes)");
        return false;
    }
    // The size was checked against maxSize before this allocation. A read shorter than the
    // measured size, as when the file shrank meanwhile, is a failure.
    content.assign(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    in.read(content.data(), size);
    if (in.gcount() != size) {
        SetError(error, "cannot read " + fileName);
        return false;
    }
    return true;
}

std::int64_t FileSizeOf(const std::string& fileName) {
    std::error_code ec;
    if (fs::is_directory(fileName, ec))
        return -1;
    // Opening at the end makes tellg the size; folders are refused first, so they give -1 too.
    std::ifstream in(fileName, std::ios::binary | std::ios::ate);
    if (!in)
        return -1;
    const auto size = static_cast<std::int64_t>(in.tellg());
    return size < 0 ? -1 : size;
}

} // namespace horalis
