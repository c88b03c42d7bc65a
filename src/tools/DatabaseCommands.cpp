/*
 * Implements the database administration commands and registers them with a CommandRegistry. Each
 * Run function parses its arguments against its own option specs, then opens the database through
 * OpenDatabase, which connects and requires the current schema. Template commands load every
 * template into a TTemplatesDB store, change it in memory and save it. Account commands run single
 * SQL statements through Write and Count, each in its own transaction. Guarded turns db::DbError
 * into CommandFailure, so every database error ends the run with status 1; create-db and fetch
 * build their data module themselves instead of calling OpenDatabase.
 */
#include "tools/DatabaseCommands.h"

#include "console/data/TemplatesDB.h"
#include "core/TimeTemplate.h"
#include "db/Connection.h"
#include "db/DatabaseSchema.h"
#include "db/DbError.h"
#include "db/FetchInfo.h"
#include "db/FirebirdDataModule.h"
#include "db/Statement.h"
#include "db/Transaction.h"
#include "tools/EngineAccess.h"
#include "tools/OfferOutput.h"
#include "tools/TemplateFile.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <optional>

namespace horalis::tools {
namespace {

namespace fs = std::filesystem;

// The data module of the settings, connected; the version must be current.
std::unique_ptr<TFirebirdDataModule> OpenDatabase(const ParsedArguments& parsed) {
    auto module = std::make_unique<TFirebirdDataModule>(SettingsFileOf(parsed));
    // A failed Connect becomes a CommandFailure carrying the module's last error flattened to one
    // line, so the command ends with status 1.
    if (!module->Connect())
        throw CommandFailure(OneLine(module->LastError()));
    // Every command that opens the database through here stops unless RequireCurrentSchema accepts
    // the connected module; create-db and fetch skip this check because they never call
    // OpenDatabase.
    RequireCurrentSchema(*module);
    return module;
}

// The store receives only the module's connection settings, not the module, and loads every
// template at once; a failed load ends the command with status 1.
void LoadStore(TTemplatesDB& store, const TFirebirdDataModule& module) {
    store.SetConnection(module.ConnectionSettings());
    if (!store.Load())
        throw CommandFailure(OneLine(store.LastError()));
}

// For name "Day" and description "Work" this gives "no template named 'Day' with description
// 'Work'"; with no description it stops after the closing quote of the name.
std::string NoTemplateText(const std::string& name, const std::optional<std::string>& desc) {
    return "no template named '" + name + "'" + (desc ? " with description '" + *desc + "'" : "");
}

// The one template of that name (and description, when given); null when
// there is none. Several are refused.
TTimeTemplate* TemplateNamed(TTemplatesDB& store, const std::string& name,
                             const std::optional<std::string>& desc) {
    // A linear scan of the loaded store; with no description, any description matches. Two
    // templates named "Day" with descriptions "A" and "B" give two matches without --desc, and one
    // match with --desc A.
    std::vector<TTimeTemplate*> matches;
    for (int i = 0; i < store.Count(); ++i) {
        TTimeTemplate* item = store.Items(i);
        if (item->TemplateName() == name && (!desc || item->TemplateDesc() == *desc))
            matches.push_back(item);
    }
    // Two or more matches are refused instead of taking the first, so a command never acts on a
    // template the user did not single out.
    if (matches.size() > 1)
        throw CommandFailure("several templates are named '" + name +
                             "'; name one with --desc TEXT");
    return matches.empty() ? nullptr : matches.front();
}

// Used where a missing template is an error at once (export, delete); assign calls TemplateNamed
// directly so it can gather every missing item before failing.
TTimeTemplate& FindTemplate(TTemplatesDB& store, const std::string& name,
                            const std::optional<std::string>& desc) {
    TTimeTemplate* found = TemplateNamed(store, name, desc);
    if (found == nullptr)
        throw CommandFailure(NoTemplateText(name, desc));
    return *found;
}

// Tells an absent --desc apart from --desc "": an empty description given explicitly still
// filters, matching only templates whose description is empty.
std::optional<std::string> DescOption(const ParsedArguments& parsed) {
    if (!parsed.Has("--desc"))
        return std::nullopt;
    return parsed.Value("--desc");
}

// Returns whatever the work returns, with auto deducing its type. Only db::DbError is translated;
// a CommandFailure or UsageError thrown inside the work passes through unchanged.
template <typename Work> auto Guarded(Work work) {
    try {
        return work();
    } catch (const db::DbError& error) {
        throw CommandFailure(OneLine(error.what()));
    }
}

int RunCreateDb(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption});
    // create-db takes at most one positional, the database file; a second one is a usage error.
    if (parsed.positionals.size() > 1)
        throw UsageError("unexpected argument '" + parsed.positionals[1] + "'");
    // Besides the clearer message, this keeps a given file name non-empty for the file.back() test
    // below.
    if (!parsed.positionals.empty() && parsed.positionals[0].empty())
        throw UsageError("the database file name is empty");
    // The one command that may name a settings file still to be written.
    const std::string settingsFile =
        parsed.Value("--settings", TFirebirdDataModule::DefaultSettingsFile());
    // Built without Connect, because the database does not exist yet; only the settings are read,
    // so a settings error is checked instead of a connection error.
    TFirebirdDataModule module(settingsFile);
    if (!module.SettingsError().empty())
        throw CommandFailure(module.SettingsError());
    std::string file = parsed.positionals.empty() ? module.DatabaseFile() : parsed.positionals[0];
    std::error_code ec;
    // Only a name given on the command line, and only for an embedded connection, is adjusted; the
    // file named in the settings is used as it stands. For example "data/" becomes "data/" plus
    // DatabaseFileName, which is then made absolute against the current folder.
    if (!parsed.positionals.empty() && module.ConnectionSettings().IsEmbedded()) {
        if (fs::is_directory(file, ec) || file.back() == '/')
            file = (fs::path(file) / TFirebirdDataModule::DatabaseFileName).string();
        file = fs::absolute(file, ec).string();
    }
    // Whether an existing file is refused is decided inside CreateDatabase; any failure ends with
    // status 1 before any settings file is written.
    if (!module.CreateDatabase(file))
        throw CommandFailure(OneLine(module.LastError()));
    io.out << "created " << Printable(file) << " (schema version " << db::DatabaseSchema::Version
           << ")\n";
    // A settings file named but not yet there is written for the new database.
    if (parsed.Has("--settings") && !fs::exists(settingsFile, ec)) {
        // The written settings are the module's own, with databaseFile replaced by the final path,
        // so they name the file that was just created.
        db::ConnectionSettings settings = module.ConnectionSettings();
        settings.databaseFile = file;
        std::string error;
        if (!TFirebirdDataModule::WriteSettings(settingsFile, settings, &error))
            throw CommandFailure("cannot write " + settingsFile + ": " + error);
        io.out << "wrote " << Printable(settingsFile) << "\n";
    }
    return ExitOk;
}

// Lists templates sorted by key; stable_sort keeps load order for any equal keys.
int RunTemplateList(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, {"--json", 0}});
    RequirePositionals(parsed, 0, "");
    auto module = OpenDatabase(parsed);
    TTemplatesDB store;
    LoadStore(store, *module);
    std::vector<const TTimeTemplate*> items;
    for (int i = 0; i < store.Count(); ++i)
        items.push_back(store.Items(i));
    std::stable_sort(items.begin(), items.end(), [](const auto* a, const auto* b) {
        return a->TemplateID() < b->TemplateID();
    });
    // JSON output puts one object per line with two blanks of indent; an empty store prints "[]"
    // and one template prints "[\n  {...}\n]\n".
    if (parsed.Has("--json")) {
        io.out << "[";
        for (std::size_t i = 0; i < items.size(); ++i) {
            const TTimeTemplate& t = *items[i];
            // "type" is "restrictive" when IsRestrictive holds and "liberal" otherwise; "sites" is
            // the number of URLs, not the list itself.
            io.out << (i == 0 ? "\n" : ",\n") << "  {\"id\": " << t.TemplateID()
                   << ", \"name\": " << JsonQuote(t.TemplateName())
                   << ", \"description\": " << JsonQuote(t.TemplateDesc())
                   << ", \"revision\": " << t.Revision() << ", \"type\": \""
                   << (t.IsRestrictive() ? "restrictive" : "liberal")
                   << "\", \"sites\": " << t.URLs().size() << "}";
        }
        io.out << (items.empty() ? "]\n" : "\n]\n");
        return ExitOk;
    }
    // Tab-separated text; Printable escapes control characters, so a tab or newline inside a name
    // cannot break the columns.
    for (const TTimeTemplate* t : items)
        io.out << t->TemplateID() << "\t" << Printable(t->TemplateName()) << "\t"
               << Printable(t->TemplateDesc()) << "\trevision " << t->Revision() << "\n";
    return ExitOk;
}

int RunTemplateImport(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, {"--replace", 0}});
    RequirePositionals(parsed, 1, "the template file");
    // The template file is read before the database is opened, so a bad file fails without
    // connecting.
    const TTimeTemplate incoming = LoadTemplateFile(parsed.positionals[0]);
    auto module = OpenDatabase(parsed);
    TTemplatesDB store;
    LoadStore(store, *module);
    return Guarded([&] {
        TTimeTemplate* existing =
            store.FindByNameAndDesc(incoming.TemplateName(), incoming.TemplateDesc());
        if (existing != nullptr) {
            if (!parsed.Has("--replace"))
                throw CommandFailure("a template named '" + incoming.TemplateName() +
                                     "' with that description exists; --replace updates it");
            // Assign copies everything from the incoming template, including its key and revision,
            // so the stored key and revision are saved first and put back after it.
            const std::int64_t id = existing->TemplateID();
            const std::int32_t revision = existing->Revision();
            existing->Assign(incoming);
            existing->SetTemplateID(id);
            existing->SetRevision(revision);
            existing->SetModified(true);
            store.Save();
            // The revision printed is read after Save, so it shows whatever Save stored, not the
            // value restored above.
            io.out << "replaced template " << id << " " << Printable(existing->TemplateName())
                   << " (revision " << existing->Revision() << ")\n";
            return ExitOk;
        }
        // The key from the file is not kept: the new item gets -1 and a cleared modified flag
        // before it is added, and the key printed is the one it holds after Save.
        auto item = store.NewTemplate();
        item->Assign(incoming);
        item->SetTemplateID(-1);
        item->SetModified(false);
        // The raw pointer is taken before the move; moving the unique_ptr into the store leaves
        // the object where it is, so the pointer stays valid while the store lives.
        TTimeTemplate* added = item.get();
        store.Add(std::move(item));
        store.Save();
        io.out << "imported template " << added->TemplateID() << " "
               << Printable(added->TemplateName()) << " (revision " << added->Revision() << ")\n";
        return ExitOk;
    });
}

int RunTemplateExport(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, {"--desc", 1}});
    // Needs exactly the template name and the output path; --desc narrows the name to one template
    // when several share it.
    RequirePositionals(parsed, 2, "the template name and the output file");
    auto module = OpenDatabase(parsed);
    TTemplatesDB store;
    LoadStore(store, *module);
    TTimeTemplate& item = FindTemplate(store, parsed.positionals[0], DescOption(parsed));
    // A failed write ends with status 1 and the template's own error text; nothing in the database
    // changes.
    if (!item.SaveToFile(parsed.positionals[1]))
        throw CommandFailure("cannot write " + parsed.positionals[1] + ": " + item.LastError());
    io.out << "exported template " << item.TemplateID() << " to "
           << Printable(parsed.positionals[1]) << "\n";
    return ExitOk;
}

int RunTemplateDelete(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, {"--desc", 1}});
    RequirePositionals(parsed, 1, "the template name");
    auto module = OpenDatabase(parsed);
    TTemplatesDB store;
    LoadStore(store, *module);
    // The key is read before deletion so it can be printed afterwards; the deletion itself goes by
    // key, not by name.
    const std::int64_t id =
        FindTemplate(store, parsed.positionals[0], DescOption(parsed)).TemplateID();
    // Database errors during deletion become a CommandFailure, so the "deleted" line is printed
    // only when DeleteFromDB returns normally.
    Guarded([&] {
        store.DeleteFromDB(id);
        return 0;
    });
    io.out << "deleted template " << id << "\n";
    return ExitOk;
}

// Runs one writing statement with the values bound; gives the rows changed
// and, for an INSERT ... RETURNING, the key.
std::pair<std::uint64_t, std::int64_t> Write(TFirebirdDataModule& module, const char* sql,
                                             const std::vector<std::optional<std::string>>& texts,
                                             std::optional<std::int64_t> number, bool returnsKey) {
    // Parameters are bound in order: the number first when given, then each text, with an empty
    // optional bound as NULL. For assign, number = template key and texts = {name} fill "SET
    // TemplateID = ? WHERE ... = UPPER(?)" in that order.
    return Guarded([&] {
        db::Transaction transaction(module.MainConnection(),
                                    db::TransactionOptions::ReadWriteReadCommitted());
        db::Statement statement(transaction, sql);
        unsigned index = 0;
        if (number)
            statement.BindInt64(index++, *number);
        for (const auto& text : texts)
            text ? statement.BindText(index++, *text) : statement.BindNull(index++);
        const std::uint64_t changed = statement.Execute();
        // The key is read from column 0 only when the statement returns one; otherwise it is 0.
        const std::int64_t key = returnsKey ? statement.GetInt64(0u) : 0;
        // Commit comes only after Execute and the key read succeed; an exception before it leaves
        // the transaction uncommitted.
        transaction.Commit();
        return std::make_pair(changed, key);
    });
}

// Runs in a read-only transaction, binds the name to the single parameter and gives the first
// column of the first row, or 0 when no row comes back.
std::int64_t Count(TFirebirdDataModule& module, const char* sql, const std::string& name) {
    return Guarded([&] {
        db::Transaction transaction(module.MainConnection(),
                                    db::TransactionOptions::ReadOnlyReadCommitted());
        db::Statement query(transaction, sql);
        query.BindText(0, name).Open();
        return query.Fetch() ? query.GetInt64(0u) : 0;
    });
}

// The two kinds of account a template is assigned to. Names compare as the
// server's look-up compares them: upper-cased by the database.
struct AccountKind {
    const char* word; // on the command line
    const char* noun; // in messages
    const char* countSql;
    const char* assignSql;
};

// Both SQL texts compare the stored upper-case column with UPPER(?), so "Alice" and "ALICE" find
// the same user.
const AccountKind Users{"user", "user",
                        "SELECT COUNT(*) FROM Users WHERE UserName_UPPER = UPPER(?)",
                        "UPDATE Users SET TemplateID = ? WHERE UserName_UPPER = UPPER(?)"};
const AccountKind Computers{"pc", "computer",
                            "SELECT COUNT(*) FROM Computers WHERE Computer_UPPER = UPPER(?)",
                            "UPDATE Computers SET TemplateID = ? WHERE Computer_UPPER = UPPER(?)"};

// For the computer kind and name "pc1" this gives "no computer named 'pc1'".
std::string NoAccountText(const AccountKind& kind, const std::string& name) {
    return "no " + std::string(kind.noun) + " named '" + name + "'";
}

bool AccountExists(TFirebirdDataModule& module, const AccountKind& kind, const std::string& name) {
    // A name too long for the name column counts as absent without querying, since FitsNameColumn
    // is checked first.
    return db::DatabaseSchema::FitsNameColumn(name) && Count(module, kind.countSql, name) > 0;
}

// "no user named 'a' and no template named 'b' in the database".
std::string MissingText(const std::vector<std::string>& missing) {
    std::string text;
    // With one item, {"no user named 'a'"} gives "no user named 'a' in the database"; further
    // items are joined by " and ".
    for (const auto& item : missing)
        text += (text.empty() ? "" : " and ") + item;
    return text + " in the database";
}

bool IsDottedIPv4(const std::string& text) {
    int parts = 0;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('.', at), text.size());
        const std::string part = text.substr(at, end - at);
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(part) > 255)
            return false;
        ++parts;
        at = end + 1;
    }
    return parts == 4;
}

int RunUserAdd(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, {"--full", 1}});
    RequirePositionals(parsed, 1, "the user name");
    const std::string& name = parsed.positionals[0];
    if (name.empty())
        throw UsageError("the user name is empty");
    auto module = OpenDatabase(parsed);
    // The existence check and the insert run in separate transactions, each through its own helper
    // call.
    if (AccountExists(*module, Users, name))
        throw CommandFailure("a user named '" + name + "' exists (names ignore letter case)");
    // Value gives "" when --full is absent, so FullName is stored as an empty string rather than
    // NULL; the row changed count is ignored.
    const auto [changed, id] =
        Write(*module, "INSERT INTO Users (UserName, FullName) VALUES (?, ?) RETURNING ID",
              {name, parsed.Value("--full")}, std::nullopt, true);
    io.out << "added user " << id << " " << Printable(name) << "\n";
    return ExitOk;
}

int RunPcAdd(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, {"--ip", 1}});
    RequirePositionals(parsed, 1, "the computer name");
    const std::string& name = parsed.positionals[0];
    if (name.empty())
        throw UsageError("the computer name is empty");
    // An absent --ip is "" and skips the check; it is then stored as an empty string.
    const std::string ip = parsed.Value("--ip");
    if (!ip.empty() && !IsDottedIPv4(ip))
        throw UsageError("--ip needs a dotted IPv4 address such as 192.0.2.10");
    auto module = OpenDatabase(parsed);
    if (AccountExists(*module, Computers, name))
        throw CommandFailure("a computer named '" + name + "' exists (names ignore letter case)");
    const auto [changed, id] =
        Write(*module, "INSERT INTO Computers (Computer, IPAddress) VALUES (?, ?) RETURNING ID",
              {name, ip}, std::nullopt, true);
    io.out << "added computer " << id << " " << Printable(name) << "\n";
    return ExitOk;
}

int RunAssign(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, {"--none", 0}, {"--desc", 1}});
    const bool none = parsed.Has("--none");
    // With --none the template positional is dropped, so two positionals are needed instead of
    // three.
    RequirePositionals(parsed, none ? 2 : 3,
                       none ? "user|pc and the name" : "user|pc, the name and the template");
    const std::string& word = parsed.positionals[0];
    if (word != Users.word && word != Computers.word)
        throw UsageError("assign what: 'user' or 'pc', not '" + word + "'");
    // word has already been checked to be one of the two, so anything that is not "user" is the
    // computer kind.
    const AccountKind& kind = word == Users.word ? Users : Computers;
    const std::string& name = parsed.positionals[1];
    auto module = OpenDatabase(parsed);
    // Whatever is missing is named at once, so one run tells what to add.
    std::vector<std::string> missing;
    if (!AccountExists(*module, kind, name))
        missing.push_back(NoAccountText(kind, name));
    // With --none the key stays -1, and that value is what Write stores in the TemplateID column.
    std::int64_t templateId = -1;
    std::string templateName;
    if (!none) {
        TTemplatesDB store;
        LoadStore(store, *module);
        const std::string& wanted = parsed.positionals[2];
        // The store is loaded only when a template is named; a missing template is added to the
        // list instead of thrown, so the account and the template are both reported in one run.
        const TTimeTemplate* item = TemplateNamed(store, wanted, DescOption(parsed));
        if (item == nullptr) {
            missing.push_back(NoTemplateText(wanted, DescOption(parsed)));
        } else {
            templateId = item->TemplateID();
            templateName = item->TemplateName();
        }
    }
    if (!missing.empty())
        throw CommandFailure(MissingText(missing));
    // The assignment columns are 32-bit.
    if (templateId > std::numeric_limits<std::int32_t>::max())
        throw CommandFailure("template key " + std::to_string(templateId) +
                             " does not fit an assignment");
    // Write binds the template key first and then the name, matching the order of the two
    // parameters in assignSql.
    const auto [changed, key] = Write(*module, kind.assignSql, {name}, templateId, false);
    if (changed == 0) // removed since it was looked up
        throw CommandFailure(MissingText({NoAccountText(kind, name)}));
    // For example "user alice: template 3 Day", or "computer pc1: no template" with --none.
    io.out << kind.noun << " " << Printable(name)
           << (none ? ": no template"
                    : ": template " + std::to_string(templateId) + " " + Printable(templateName))
           << "\n";
    return ExitOk;
}

int RunFetch(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, {"--json", 0}});
    RequirePositionals(parsed, 2, "the user name and the PC name");
    const std::string& userName = parsed.positionals[0];
    const std::string& computerName = parsed.positionals[1];
    // No OpenDatabase here: the module is not connected and the schema is not checked, because
    // TFetchInfo runs the look-up with the connection settings alone.
    TFirebirdDataModule module(SettingsFileOf(parsed));
    if (!module.SettingsError().empty())
        throw CommandFailure(module.SettingsError());
    TFetchInfo fetch;
    fetch.SetConnection(module.ConnectionSettings());
    fetch.SetUserName(userName);
    fetch.SetComputerName(computerName);
    // A failed look-up ends with status 1 and the error text, as the server would answer ERR.
    if (!fetch.Fetch())
        throw CommandFailure("the server would answer ERR: " + OneLine(fetch.ErrorText()));
    // The server answers "N" alike for a name it does not know and for one
    // without a template; the first is worth telling.
    std::string userAbsence, computerAbsence;
    // The database is connected only when at least one side got no template, and only to tell an
    // unknown name apart from a known one without a template.
    if (!fetch.UserTemplateFound() || !fetch.PCTemplateFound()) {
        if (!module.Connect())
            throw CommandFailure(OneLine(module.LastError()));
        if (!fetch.UserTemplateFound() && !AccountExists(module, Users, userName))
            userAbsence = MissingText({NoAccountText(Users, userName)});
        if (!fetch.PCTemplateFound() && !AccountExists(module, Computers, computerName))
            computerAbsence = MissingText({NoAccountText(Computers, computerName)});
    }
    // With --json the two PrintOffer calls form one object, separated by ",\n"; the absence text
    // is passed along either way and PrintOffer decides how to show it.
    const bool json = parsed.Has("--json");
    if (json)
        io.out << "{\n";
    PrintOffer(io.out, "user", fetch.UserTemplateFound(), fetch.UserTemplate(), userAbsence, json);
    if (json)
        io.out << ",\n";
    PrintOffer(io.out, "pc", fetch.PCTemplateFound(), fetch.PCTemplate(), computerAbsence, json);
    if (json)
        io.out << "\n}\n";
    return ExitOk;
}

} // namespace

// Each Add gives the command words, the synopsis, the summary, the help with the shared
// SettingsHelp appended, and the Run function; the "template" commands share their first word, so
// Find picks them by the second.
void RegisterDatabaseCommands(CommandRegistry& registry) {
    registry.Add({{"create-db"},
                  "[FILE] [--settings FILE]",
                  "Create a new, empty database at schema version 4.",
                  "Creates FILE (a folder gets \"Horalis.fdb\" in it), or the database file the\n"
                  "settings name. An existing file is never replaced. With --settings naming a\n"
                  "file that does not exist yet, that file is written for the new database\n"
                  "(its folder as Path, and its name as FileName unless it is \"Horalis.fdb\";\n"
                  "readable by its owner only: it holds the database password).\n\n" +
                      std::string(SettingsHelp),
                  RunCreateDb});
    registry.Add({{"template", "list"},
                  "[--json] [--settings FILE]",
                  "List the templates in the database.",
                  "One line per template: key, name, description and revision, as the console\n"
                  "sees them (from each stored stream).\n\n" +
                      std::string(SettingsHelp),
                  RunTemplateList});
    registry.Add({{"template", "import"},
                  "FILE.hrl [--replace] [--settings FILE]",
                  "Store a template file in the database.",
                  "Adds the template under the name and description in the file. When the\n"
                  "database already has a template with both, --replace updates it (its\n"
                  "revision rises by one); without it the import is refused.\n\n" +
                      std::string(SettingsHelp),
                  RunTemplateImport});
    registry.Add({{"template", "export"},
                  "NAME OUT.hrl [--desc TEXT] [--settings FILE]",
                  "Write a template of the database to a file.",
                  "NAME must name one template; when several share it, --desc picks one.\n\n" +
                      std::string(SettingsHelp),
                  RunTemplateExport});
    registry.Add({{"template", "delete"},
                  "NAME [--desc TEXT] [--settings FILE]",
                  "Delete a template from the database.",
                  "Users and computers that had it assigned are then offered none.\n\n" +
                      std::string(SettingsHelp),
                  RunTemplateDelete});
    registry.Add({{"user", "add"},
                  "NAME [--full TEXT] [--settings FILE]",
                  "Add a user account, with no template assigned.",
                  "Names compare without regard to letter case; an existing one is refused.\n\n" +
                      std::string(SettingsHelp),
                  RunUserAdd});
    registry.Add({{"pc", "add"},
                  "NAME [--ip A.B.C.D] [--settings FILE]",
                  "Add a computer, with no template assigned.",
                  "NAME is the PC's fully qualified name, as its agent reports it.\n\n" +
                      std::string(SettingsHelp),
                  RunPcAdd});
    registry.Add({{"assign"},
                  "user|pc NAME TEMPLATE|--none [--desc TEXT] [--settings FILE]",
                  "Assign a template to a user or a computer, or take it away.",
                  "TEMPLATE names one template (--desc picks one of several with that name);\n"
                  "--none leaves the user or computer without one. When the user, computer or\n"
                  "template is not in the database, nothing changes and the message names\n"
                  "what is missing.\n\n" +
                      std::string(SettingsHelp),
                  RunAssign});
    registry.Add({{"fetch"},
                  "USER PC [--json] [--settings FILE]",
                  "Show which templates the server would offer to USER on PC.",
                  "Runs the server's look-up: for the user and for the PC, \"Y\" with the\n"
                  "template's name and revision as the server announces them, or \"N\" (followed\n"
                  "by the reason when the name is not in the database; --json gives null).\n"
                  "A database error ends with status 1, as the server would answer \"ERR\".\n\n" +
                      std::string(SettingsHelp),
                  RunFetch});
}

} // namespace horalis::tools
