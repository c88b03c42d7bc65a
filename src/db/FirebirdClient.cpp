/*
 * Starts the database client library once per process and first prepares the engine configuration
 * folder that the library reads when it starts. Instance builds the singleton on first use. Its
 * constructor keeps a non-empty FIREBIRD variable as it is. Otherwise it takes the folder from
 * SetEngineConfigFolder or the product data folder, runs PrepareEngineConfigFolder, and points
 * FIREBIRD there only if that succeeds, recording the reason if not. Only then does it fetch the
 * master, util and dispatcher interfaces, so SetEngineConfigFolder counts only before the first
 * Instance. FormatStatus turns a library status into trimmed message text.
 */
#include "db/FirebirdClient.h"

#include "core/FileUtils.h"
#include "platform/FileSystem.h"
#include "platform/Processes.h"

#include <firebird/Interface.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace horalis::db {

namespace {

namespace fs = std::filesystem;

// Set before the library starts; guarded because a server may open its first
// connections from several threads at once.
std::mutex g_folderMutex;
// Empty means unset; the constructor then falls back to the product data folder.
std::string g_configuredFolder;

// The existing firebird.conf is compared with this text byte for byte, so any edit to it is
// overwritten at the next start.
constexpr const char* EngineConfigText =
    "# Written by Horalis. Every Horalis program opens the database file in its\n"
    "# own process; sharing one file between processes needs this mode, in\n"
    "# every process that opens it.\n"
    "ServerMode = SuperClassic\n";

// Where the library was installed; its character-set module is copied from here.
constexpr const char* IntlSourceFolder = HORALIS_FIREBIRD_INTL_DIR;
// Both go into the intl subfolder; the .so gets execute permission and the .conf does not.
constexpr const char* IntlFiles[] = {"libfbintl.so", "fbintl.conf"};
// The size limit ReadWholeFile is given when a module is copied.
constexpr std::uint64_t MaxIntlFileSize = 64u * 1024u * 1024u;

// A path whose status cannot be read, such as a file not yet written, counts as not writable by
// everyone.
bool WritableByEveryone(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    return !ec && (status.permissions() & fs::perms::others_write) != fs::perms::none;
}

// The library reads FIREBIRD from the process environment when it starts.
void SetProcessEnvironment(const char* name, const std::string& value) {
    platform::Processes().SetOwnVariable(name, value);
}

bool CopyIfDifferent(const fs::path& source, const fs::path& target, fs::perms permissions,
                     std::string& error) {
    // A negative size means the source cannot be read as a file.
    const std::int64_t sourceSize = FileSizeOf(source.string());
    if (sourceSize < 0)
        return true; // nothing to copy; the UTF8 character set is built into the engine
    // Equal sizes count as equal files, so a changed module of the same size is not copied again.
    if (FileSizeOf(target.string()) == sourceSize)
        return true;
    std::string content;
    if (!ReadWholeFile(source.string(), content, MaxIntlFileSize, &error))
        return false;
    return WriteFileAtomically(target.string(), content, &error, permissions);
}

} // namespace

void FirebirdClient::SetEngineConfigFolder(const std::string& folder) {
    std::lock_guard lock(g_folderMutex);
    g_configuredFolder = folder;
}

bool FirebirdClient::PrepareEngineConfigFolder(const std::string& folder, std::string& error) {
    const fs::path root(folder);
    std::error_code ec;
    // Also creates root itself; a folder that already exists is no error.
    fs::create_directories(root / "intl", ec);
    if (ec) {
        error = ec.message();
        return false;
    }
    // The engine loads a shared library from this folder: refuse one that
    // anybody could have put there.
    for (const fs::path& path : {root, root / "intl", root / "firebird.conf",
                                 root / "intl" / IntlFiles[0], root / "intl" / IntlFiles[1]}) {
        // This runs after the folder is created, so a new folder is checked too; files not there
        // yet pass, because their status cannot be read.
        if (WritableByEveryone(path)) {
            error = path.string() + " is writable by everyone";
            return false;
        }
    }
    const std::string confFile = (root / "firebird.conf").string();
    std::string current;
    // A firebird.conf that cannot be read, or whose text differs in any byte, is replaced
    // atomically: the owner may write it, everyone may read it.
    if (!ReadWholeFile(confFile, current, 64 * 1024) || current != EngineConfigText) {
        if (!WriteFileAtomically(confFile, EngineConfigText, &error,
                                 fs::perms::owner_read | fs::perms::owner_write |
                                     fs::perms::group_read | fs::perms::others_read))
            return false;
    }
    // An empty build-time folder means there is no module to copy.
    if (*IntlSourceFolder != '\0') {
        const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read;
        for (const char* name : IntlFiles) {
            const fs::perms permissions = fs::path(name).extension() == ".so"
                                              ? readable | fs::perms::owner_exec |
                                                    fs::perms::group_exec | fs::perms::others_exec
                                              : readable;
            if (!CopyIfDifferent(fs::path(IntlSourceFolder) / name, root / "intl" / name,
                                 permissions, error))
                return false;
        }
    }
    return true;
}

FirebirdClient& FirebirdClient::Instance() {
    static FirebirdClient instance;
    return instance;
}

FirebirdClient::FirebirdClient() {
    const char* preset = std::getenv("FIREBIRD");
    // An empty FIREBIRD counts as unset.
    if (preset != nullptr && *preset != '\0') {
        m_engineConfigFolder = preset;
    } else {
        std::string folder;
        {
            std::lock_guard lock(g_folderMutex);
            // The folder is copied under the lock and used outside it.
            folder = g_configuredFolder;
        }
        if (folder.empty())
            folder = ProductDataFolder() + "firebird";
        std::string error;
        // On failure FIREBIRD stays unset and m_engineConfigFolder stays empty, so the library
        // starts with its default configuration and EngineSetupError holds the reason.
        if (PrepareEngineConfigFolder(folder, error)) {
            SetProcessEnvironment("FIREBIRD", folder);
            m_engineConfigFolder = folder;
        } else {
            m_engineSetupError = "Cannot prepare the embedded database engine's configuration in " +
                                 folder + ": " + error;
        }
    }
    // This must come after FIREBIRD is set: the engine reads its folder when the master interface
    // is first obtained.
    m_master = Firebird::fb_get_master_interface();
    m_util = m_master->getUtilInterface();
    m_provider = m_master->getDispatcher();
}

std::string FirebirdClient::FormatStatus(Firebird::IStatus* status) const {
    char buffer[4096];
    const unsigned length = m_util->formatStatus(buffer, sizeof buffer, status);
    // The reported length is clamped to the buffer, so a longer message is cut off rather than
    // read past the end.
    std::string text(buffer, std::min<std::size_t>(length, sizeof buffer));
    // Drops trailing newlines, NULs and spaces, e.g. "I/O error\n" becomes "I/O error"; a status
    // that leaves nothing gets a fixed text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? "unknown database error" : text;
}

std::string FirebirdClient::FormatException(const Firebird::FbException& error) const {
    return FormatStatus(error.getStatus());
}

} // namespace horalis::db
