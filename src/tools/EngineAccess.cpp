/*
 * Shared plumbing for the commands that use the database: the help texts for --settings and
 * --data, checks that a named path exists, and OpenManager, which builds the console engine from
 * the parsed options. OpenManager resolves the settings file and the data folder first, so a wrong
 * path fails as a UsageError before any connection is tried. It then connects, refuses any schema
 * other than the current one, and only after that initialises, so a tool run never starts an
 * upgrade. Database failures become CommandFailure, with their text folded onto one line.
 */
#include "tools/EngineAccess.h"

#include "db/DbError.h"

#include <algorithm>
#include <filesystem>

namespace horalis::tools {

const char* const SettingsHelp =
    "  --settings FILE    the \"Settings.ini\" to use (section \"Storage\": HostName,\n"
    "                     Port, Path, FileName, User, Password). Without it,\n"
    "                     \"Settings.ini\" beside this program, else\n"
    "                     /etc/horalis/Settings.ini; when neither is there, the\n"
    "                     embedded engine and the product data folder. A file named\n"
    "                     here must exist (else one line and exit status 2).\n";

const char* const DataHelp =
    "  --data FOLDER      the console's data folder, whose \"Config.ini\" holds the\n"
    "                     agents' \"UDP Port\" and the site's [Security] SessionText.\n"
    "                     Without it, the product data folder. A folder named here\n"
    "                     must exist (else one line and exit status 2).\n";

// Newlines become spaces rather than being dropped, so words from adjacent lines stay apart; the
// text is taken by value, so the caller's string is unchanged.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string SettingsFileOf(const ParsedArguments& parsed) {
    // Without --settings the module's default lookup applies. With it, an empty value is a usage
    // error and a non-empty one must name an existing file.
    if (!parsed.Has("--settings"))
        return TFirebirdDataModule::DefaultSettingsFile();
    // A named file that is not there is a typo, never a reason to fall back
    // on the default database: that may be the production one.
    const std::string file = parsed.Value("--settings");
    if (file.empty())
        throw UsageError("--settings needs a file");
    RequireExisting("--settings", file, false);
    return file;
}

void RequireExisting(const std::string& option, const std::string& path, bool folder) {
    // The error_code overloads do not throw. A path whose status cannot be read counts as not
    // there and gives the same message.
    std::error_code ec;
    if (folder ? std::filesystem::is_directory(path, ec)
               : std::filesystem::is_regular_file(path, ec))
        return;
    // The message reads, for example, "--data /srv/x: no such folder".
    throw UsageError(option + " " + Printable(path) +
                     (folder ? ": no such folder" : ": no such file"));
}

void RequireCurrentSchema(TFirebirdDataModule& module) {
    int version = 0;
    try {
        version = module.GetDBVersion();
    } catch (const db::DbError& error) {
        // A driver error from the version query is reported as a CommandFailure on one line.
        throw CommandFailure(OneLine(error.what()));
    }
    // Older and newer schemas are both refused. The module's LastError, when set, is added in
    // brackets.
    if (version != TFirebirdDataModule::CurrentVersion)
        throw CommandFailure("the database has schema version " + std::to_string(version) +
                             (module.LastError().empty() ? "" : " (" + module.LastError() + ")") +
                             "; the console upgrades it to " +
                             std::to_string(TFirebirdDataModule::CurrentVersion));
}

std::unique_ptr<TMPManager> OpenManager(const ParsedArguments& parsed) {
    TMPManager::Places places;
    places.databaseSettingsFile = SettingsFileOf(parsed);
    if (parsed.Has("--data")) {
        places.dataFolder = parsed.Value("--data");
        if (places.dataFolder.empty())
            throw UsageError("--data needs a folder");
        RequireExisting("--data", places.dataFolder, true);
    }
    // The order matters: Connect, then the schema check, then Initialise. Checking after
    // Initialise would be too late for an older schema.
    auto manager = std::make_unique<TMPManager>(places);
    // Checked before Initialise, which would upgrade an older schema.
    TFirebirdDataModule& module = manager->DataModule();
    if (!module.Connect())
        throw CommandFailure(OneLine(module.LastError()));
    RequireCurrentSchema(module);
    if (!manager->Initialise())
        throw CommandFailure(OneLine(manager->LastError()));
    // Initialise can report success while template loading recorded an error; that error also
    // aborts the command.
    if (!manager->Templates().LastError().empty())
        throw CommandFailure(OneLine(manager->Templates().LastError()));
    return manager;
}

} // namespace horalis::tools
