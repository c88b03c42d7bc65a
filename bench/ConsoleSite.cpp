/*
 * Builds a benchmark site on disk and reads the benchmark command line. CreateConsoleSite makes
 * the folder and its "data" subfolder, has TFirebirdDataModule create the database file, and
 * writes the settings file. Only after both succeed does it call Populate, which attaches to that
 * file and inserts the numbered computers and users in one read-committed transaction.
 * ParseSiteOptions overrides the defaults of SiteOptions from "--name value" pairs.
 */
#include "ConsoleSite.h"

#include "db/Connection.h"
#include "db/FirebirdDataModule.h"
#include "db/Statement.h"
#include "db/Transaction.h"

#include <cstdlib>
#include <iostream>

namespace horalis::bench {

namespace {

// Each INSERT is prepared once and rebound for every row, and nothing is committed until all rows
// of both tables are written.
void Populate(const db::ConnectionSettings& settings, int computers, int users) {
    db::Connection connection;
    connection.Attach(settings);
    db::Transaction transaction(connection, db::TransactionOptions::ReadWriteReadCommitted());
    {
        // The braces close each statement before the Commit below.
        db::Statement insert(transaction,
                             "INSERT INTO Computers (Computer, IPAddress, Discovered, TemplateID, "
                             "Installed) VALUES (?, ?, CURRENT_TIMESTAMP, -1, 1)");
        for (int i = 0; i < computers; ++i)
            insert.BindText(0, "PC-" + std::to_string(i))
                .BindText(1, "10." + std::to_string(i / 65536) + "." +
                                 std::to_string(i / 256 % 256) + "." + std::to_string(i % 256))
                .Execute();
    }
    {
        db::Statement insert(transaction,
                             "INSERT INTO Users (UserName, FullName, TemplateID) VALUES (?, ?, -1)");
        for (int i = 0; i < users; ++i)
            insert.BindText(0, "user" + std::to_string(i))
                .BindText(1, "User Number " + std::to_string(i))
                .Execute();
    }
    transaction.Commit();
}

} // namespace

bool CreateConsoleSite(const std::filesystem::path& folder, int computers, int users) {
    // This also creates `folder` itself and does nothing when both folders already exist.
    std::filesystem::create_directories(folder / "data");
    const std::string settingsFile = (folder / "Settings.ini").string();
    db::ConnectionSettings settings;
    settings.databaseFile = (folder / "Horalis.fdb").string();
    TFirebirdDataModule module(settingsFile, folder.string());
    // Short-circuit: the settings are written only when the database was created, and either
    // failure skips Populate.
    if (!module.CreateDatabase(settings.databaseFile) ||
        !TFirebirdDataModule::WriteSettings(settingsFile, settings)) {
        std::cerr << "cannot create the database: " << module.LastError() << "\n";
        return false;
    }
    Populate(settings, computers, users);
    return true;
}

SiteOptions ParseSiteOptions(int argc, char** argv) {
    SiteOptions options;
    // Arguments are read in pairs from argv[1], and a trailing argument without a value is
    // ignored. For example, "--users 500 --runs" sets users to 500 and leaves runs at 3.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        // atoi yields 0 for a non-numeric value.
        const int value = std::atoi(argv[i + 1]);
        if (option == "--computers")
            options.computers = value;
        else if (option == "--users")
            options.users = value;
        else if (option == "--runs")
            options.runs = value;
    }
    return options;
}

} // namespace horalis::bench
