#pragma once

#include "console/data/MPManager.h"
#include "db/FirebirdDataModule.h"
#include "tools/CommandLine.h"

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace horalis::tools {

// What every command on the database shares.
inline const OptionSpec SettingsOption{"--settings", 1};
extern const char* const SettingsHelp;

// The commands built on the console engine also take the console's data
// folder, where Config.ini tells how the site's agents are asked.
inline const OptionSpec DataOption{"--data", 1};
extern const char* const DataHelp;

inline const OptionSpec JsonOption{"--json", 0};

// The database's messages span several lines; errors are reported on one.
std::string OneLine(std::string text);

// The settings file named by --settings, else the usual one. Throws
// UsageError when a named file is not there.
std::string SettingsFileOf(const ParsedArguments& parsed);

// Throws UsageError ("OPTION PATH: no such file|folder") unless `path` is a
// file (or, with `folder`, a folder): what an option names must exist.
void RequireExisting(const std::string& option, const std::string& path, bool folder);

// Throws CommandFailure unless the connected database has the current
// schema: the tools never upgrade it behind the console's back.
void RequireCurrentSchema(TFirebirdDataModule& module);

// The console engine on the database of --settings and the data folder of
// --data, initialised: computers, users and templates loaded. Throws
// CommandFailure when the database cannot be opened or has another schema,
// UsageError for a --data or --settings that is not there.
std::unique_ptr<TMPManager> OpenManager(const ParsedArguments& parsed);

// The items of a user or computer list by name (letter case ignored), then
// by key: the order an administrator looks names up in, the same at every run.
template <typename Item> std::vector<Item*> ItemsByName(const ItemList<Item>& list) {
    std::vector<Item*> items;
    for (const auto& item : list)
        items.push_back(item.get());
    std::stable_sort(items.begin(), items.end(), [](const Item* a, const Item* b) {
        return std::forward_as_tuple(a->FindKey(), a->ID()) <
               std::forward_as_tuple(b->FindKey(), b->ID());
    });
    return items;
}

} // namespace horalis::tools
