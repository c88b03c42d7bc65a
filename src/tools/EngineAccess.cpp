#include "tools/EngineAccess.h"

#include "db/DbError.h"

#include <algorithm>
#include <filesystem>

namespace horalis::tools {

const char* const SettingsHelp =
    "  --settings FILE    the \"Settings.ini\" to use (section \"Storage\": HostName,\n"
    "                     Port, Path, FileName, User, Password). Without it,\n"
    "                     \"Settings.ini\" beside this program, else\n"
    "                     /etc/horalis/Settings.ini; a missing file means the embedded\n"
    "                     engine and the product data folder.\n";

const char* const DataHelp =
    "  --data FOLDER      the console's data folder, whose \"Config.ini\" holds the\n"
    "                     agents' \"UDP Port\" and the site's [Security] SessionText.\n"
    "                     Without it, the product data folder.\n";

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string SettingsFileOf(const ParsedArguments& parsed) {
    return parsed.Value("--settings", TFirebirdDataModule::DefaultSettingsFile());
}

void RequireCurrentSchema(TFirebirdDataModule& module) {
    int version = 0;
    try {
        version = module.GetDBVersion();
    } catch (const db::DbError& error) {
        throw CommandFailure(OneLine(error.what()));
    }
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
        std::error_code ec;
        if (!std::filesystem::is_directory(places.dataFolder, ec))
            throw CommandFailure("the data folder " + places.dataFolder + " does not exist");
    }
    auto manager = std::make_unique<TMPManager>(places);
    // Checked before Initialise, which would upgrade an older schema.
    TFirebirdDataModule& module = manager->DataModule();
    if (!module.Connect())
        throw CommandFailure(OneLine(module.LastError()));
    RequireCurrentSchema(module);
    if (!manager->Initialise())
        throw CommandFailure(OneLine(manager->LastError()));
    if (!manager->Templates().LastError().empty())
        throw CommandFailure(OneLine(manager->Templates().LastError()));
    return manager;
}

} // namespace horalis::tools
