/*
 * Commands of the tools program for users, computers and their templates: user and pc list, user
 * and pc remove, assignments, and effective. RegisterAccountCommands adds each one with its
 * synopsis and help. Each handler parses its arguments, opens a manager over the database, and
 * writes either tab-separated lines or JSON to io.out. Names go through Printable in text and
 * through JsonQuote in JSON. Removals run through Resolve and RemoveNamed, which report each
 * failing name on io.err and carry on. effective runs the same TFetchInfo look-up the server uses
 * and explains the answer with the manager's lists.
 */
#include "tools/AccountCommands.h"

#include "console/data/MPManager.h"
#include "db/DbError.h"
#include "db/FetchInfo.h"
#include "tools/EngineAccess.h"

#include <algorithm>
#include <optional>

namespace horalis::tools {
namespace {

std::string JsonNumberOrNull(std::optional<std::int64_t> value) {
    // An empty optional gives the JSON literal null; otherwise the result is the decimal digits,
    // so 12 gives "12".
    return value ? std::to_string(*value) : "null";
}

std::string TemplateLabel(const std::string& name, std::int64_t id) {
    // Example: the name "Night" with id 7 gives "Night (template 7)".
    return Printable(name) + " (template " + std::to_string(id) + ")";
}

std::string NotFoundText(const char* noun, const std::string& name) {
    return "no " + std::string(noun) + " named '" + Printable(name) + "' in the database";
}

// The names of a remove command resolved to items, each once however often
// it was named; the names not found are told on stderr.
template <typename Item>
std::vector<Item*> Resolve(const ItemList<Item>& list, const std::vector<std::string>& names,
                           const char* noun, const char* command, CommandStreams& io,
                           bool& allFound) {
    // The result holds items in the order their names first resolved, with no item listed twice.
    std::vector<Item*> items;
    for (const auto& name : names) {
        // The list's Find decides which spellings match an item. A second name that matches an
        // item already taken adds nothing, so an item named twice is removed once.
        Item* item = list.Find(name);
        if (item == nullptr) {
            io.err << ProgramName << " " << command << ": " << NotFoundText(noun, name) << "\n";
            // allFound is only ever cleared, never set; the caller starts it as true.
            allFound = false;
        } else if (std::find(items.begin(), items.end(), item) == items.end()) {
            items.push_back(item);
        }
    }
    return items;
}

int RunUserList(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, DataOption, JsonOption});
    RequirePositionals(parsed, 0, "");
    const auto manager = OpenManager(parsed);
    const auto users = ItemsByName(manager->Users());
    // JSON: one object per user, written as an array by WriteJsonArray, and a newline ends the
    // output.
    if (parsed.Has("--json")) {
        std::vector<std::string> elements;
        for (const TUser* user : users)
            elements.push_back("{\"id\": " + std::to_string(user->ID()) +
                               ", \"name\": " + JsonQuote(user->UserName()) +
                               ", \"fullName\": " + JsonQuote(user->FullName()) + "}");
        WriteJsonArray(io.out, elements);
        io.out << "\n";
        return ExitOk;
    }
    // Text: id, user name and full name, separated by tabs, with one user per line.
    for (const TUser* user : users)
        io.out << user->ID() << "\t" << Printable(user->UserName()) << "\t"
               << Printable(user->FullName()) << "\n";
    return ExitOk;
}

int RunPcList(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, DataOption, JsonOption});
    RequirePositionals(parsed, 0, "");
    const auto manager = OpenManager(parsed);
    const auto computers = ItemsByName(manager->Computers());
    if (parsed.Has("--json")) {
        std::vector<std::string> elements;
        // An empty stored address becomes null in JSON and "-" in text, so every text line keeps
        // four columns.
        for (const TComputer* pc : computers)
            elements.push_back(
                "{\"id\": " + std::to_string(pc->ID()) + ", \"name\": " + JsonQuote(pc->Name()) +
                ", \"address\": " +
                (pc->IPAddress().empty() ? "null" : JsonQuote(pc->IPAddress())) +
                ", \"agentInstalled\": " + (pc->AgentInstalled() ? "true" : "false") + "}");
        WriteJsonArray(io.out, elements);
        io.out << "\n";
        return ExitOk;
    }
    for (const TComputer* pc : computers)
        io.out << pc->ID() << "\t" << Printable(pc->Name()) << "\t"
               << (pc->IPAddress().empty() ? "-" : Printable(pc->IPAddress())) << "\t"
               << (pc->AgentInstalled() ? "agent installed" : "no agent recorded") << "\n";
    return ExitOk;
}

// Removes each named item through `remove`; a name not found, or a removal
// that fails, is told on stderr and makes the status 1 once the others are
// done.
template <typename Item, typename NameOf, typename Remove>
int RemoveNamed(const ItemList<Item>& list, const std::vector<std::string>& names, const char* noun,
                const char* command, CommandStreams& io, NameOf nameOf, Remove remove) {
    // ok starts true. Resolve clears it for each unknown name and a failed removal clears it
    // below, but the loop still goes on through every resolved item.
    bool ok = true;
    for (Item* item : Resolve(list, names, noun, command, io, ok)) {
        // Id and printable name are taken before the removal, so the report never reads the item
        // after remove has run on it.
        const std::int64_t id = item->ID();
        const std::string name = Printable(nameOf(*item));
        std::string failure;
        try {
            // A false result from remove is reported as "in use", and a DbError becomes a one-line
            // reason. Any other exception leaves this function and skips the remaining items.
            if (!remove(item))
                failure = std::string("the ") + noun + " is in use";
        } catch (const db::DbError& error) {
            failure = OneLine(error.what());
        }
        if (failure.empty()) {
            io.out << "removed " << noun << " " << id << " " << name << "\n";
        } else {
            io.err << ProgramName << " " << command << ": cannot remove " << noun << " '" << name
                   << "': " << Printable(failure) << "\n";
            ok = false;
        }
    }
    return ok ? ExitOk : ExitFailure;
}

std::vector<std::string> NamesToRemove(const ParsedArguments& parsed, const char* what) {
    // Removal needs at least one name. The UsageError is thrown before the database is opened.
    if (parsed.positionals.empty())
        throw UsageError(std::string("missing ") + what);
    return parsed.positionals;
}

int RunUserRemove(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, DataOption});
    const auto names = NamesToRemove(parsed, "the user name");
    const auto manager = OpenManager(parsed);
    // The first lambda gives the name to print and the second runs the deletion through the
    // manager opened above, which outlives the call.
    return RemoveNamed(
        manager->Users(), names, "user", "user remove", io,
        [](const TUser& user) { return user.UserName(); },
        [&](TUser* user) { return manager->DeleteUser(user); });
}

int RunPcRemove(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, DataOption});
    const auto names = NamesToRemove(parsed, "the computer name");
    const auto manager = OpenManager(parsed);
    // Through the manager, which first drops a job still queued for it.
    return RemoveNamed(
        manager->Computers(), names, "computer", "pc remove", io,
        [](const TComputer& pc) { return pc.Name(); },
        [&](TComputer* pc) { return manager->DeleteComputer(pc); });
}

// One user's or computer's assignment as the lists hold it.
struct Assignment {
    std::string name;
    std::int32_t templateId;   // -1: none
    const TTimeTemplate* item; // null when none, or when the template is gone
};

// A negative template id means no template and skips the look-up. A non-negative id that FindByID
// cannot find leaves item null, which AssignmentText tells apart from none.
template <typename Item, typename NameOf>
std::vector<Assignment> AssignmentsOf(const ItemList<Item>& list, TTemplates& templates,
                                      NameOf nameOf) {
    std::vector<Assignment> result;
    for (const Item* item : ItemsByName(list)) {
        const std::int32_t id = item->TemplateID();
        result.push_back({nameOf(*item), id, id < 0 ? nullptr : templates.FindByID(id)});
    }
    return result;
}

std::string AssignmentText(const Assignment& a) {
    if (a.item != nullptr)
        return TemplateLabel(a.item->TemplateName(), a.templateId);
    // Example: templateId 9 with no such template gives "none (template 9 is not in the
    // database)", while -1 gives "none".
    if (a.templateId >= 0)
        return "none (template " + std::to_string(a.templateId) + " is not in the database)";
    return "none";
}

std::string AssignmentJson(const Assignment& a) {
    // templateId is null only for a negative id, so a dangling id keeps its number while
    // templateName is null.
    return "{\"name\": " + JsonQuote(a.name) + ", \"templateId\": " +
           JsonNumberOrNull(a.templateId < 0 ? std::nullopt
                                             : std::optional<std::int64_t>(a.templateId)) +
           ", \"templateName\": " + (a.item ? JsonQuote(a.item->TemplateName()) : "null") + "}";
}

int RunAssignments(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, DataOption, JsonOption});
    RequirePositionals(parsed, 0, "");
    // Both lists are resolved against the same manager's templates, so users and computers are
    // judged against one database state.
    const auto manager = OpenManager(parsed);
    const auto users = AssignmentsOf(manager->Users(), manager->Templates(),
                                     [](const TUser& u) { return u.UserName(); });
    const auto computers = AssignmentsOf(manager->Computers(), manager->Templates(),
                                         [](const TComputer& c) { return c.Name(); });
    if (parsed.Has("--json")) {
        std::vector<std::string> userElements, computerElements;
        for (const auto& a : users)
            userElements.push_back(AssignmentJson(a));
        for (const auto& a : computers)
            computerElements.push_back(AssignmentJson(a));
        // JSON is a single object holding a users array and a pcs array, each indented by two
        // spaces to sit inside it.
        io.out << "{\n  \"users\": ";
        WriteJsonArray(io.out, userElements, "  ");
        io.out << ",\n  \"pcs\": ";
        WriteJsonArray(io.out, computerElements, "  ");
        io.out << "\n}\n";
        return ExitOk;
    }
    // Text: all users come first, then all computers, and each line starts with its kind.
    for (const auto& a : users)
        io.out << "user\t" << Printable(a.name) << "\t" << AssignmentText(a) << "\n";
    for (const auto& a : computers)
        io.out << "pc\t" << Printable(a.name) << "\t" << AssignmentText(a) << "\n";
    return ExitOk;
}

// What the server offers for one side of a request (the user or the PC),
// and what the lists tell about it.
struct Side {
    const char* kind; // "user" or "pc"
    std::string name; // as asked
    // True when the server offered a template or when the list holds the name.
    bool inDatabase = false;
    // The list's assignment, replaced by the offered template's id when there is an offer; -1 when
    // there is no item or no template.
    std::int32_t assignedId = -1;
    bool offered = false;
    const TTimeTemplate* offer = nullptr; // when offered
};

template <typename Item>
Side SideOf(const char* kind, const std::string& name, const ItemList<Item>& list, bool offered,
            const TTimeTemplate& offer) {
    Side side{kind, name};
    const Item* item = list.Find(name);
    // The server's answer is the truth; the lists only explain a refusal.
    side.inDatabase = offered || item != nullptr;
    side.assignedId = item != nullptr ? item->TemplateID() : -1;
    side.offered = offered;
    side.offer = offered ? &offer : nullptr;
    // An offer overrides the list. If the list says template 3 but the server offers template 7,
    // assignedId becomes 7.
    if (offered)
        side.assignedId = static_cast<std::int32_t>(offer.TemplateID());
    return side;
}

std::string SideText(const Side& side) {
    // Checks run from strongest to weakest: an offer, then absence from the database, then a
    // dangling assignment, then no template.
    if (side.offered)
        return TemplateLabel(side.offer->TemplateName(), side.offer->TemplateID());
    if (!side.inDatabase)
        return "not in the database";
    if (side.assignedId >= 0)
        return "no template (its template " + std::to_string(side.assignedId) +
               " is not in the database)";
    return "no template";
}

// Why the agent ends up with what it gets, in the agent's own order: the
// user's template, else the PC's, else none.
std::string Reason(const Side& user, const Side& pc) {
    // The words used for a side with no offer, saying whether the name is missing or simply has no
    // template.
    const auto lacks = [](const Side& side, const char* who) {
        return std::string(who) + (side.inDatabase ? " has none" : " is not in the database");
    };
    // Example: an offered user with a PC not in the lists gives "the user's template applies (the
    // PC is not in the database)". With neither offered and both known, the result is "the user
    // has none and the PC has none".
    if (user.offered) {
        if (pc.offered)
            return "the user's template wins over the PC's";
        return "the user's template applies (" + lacks(pc, "the PC") + ")";
    }
    if (pc.offered)
        return lacks(user, "the user") + ", so the PC's template applies";
    return lacks(user, "the user") + " and " + lacks(pc, "the PC");
}

std::string OfferJson(const TTimeTemplate* t) {
    // null when the side got no offer, so its JSON shows "template": null.
    if (t == nullptr)
        return "null";
    return "{\"id\": " + std::to_string(t->TemplateID()) +
           ", \"name\": " + JsonQuote(t->TemplateName()) +
           ", \"description\": " + JsonQuote(t->TemplateDesc()) +
           ", \"revision\": " + std::to_string(t->Revision()) + "}";
}

std::string SideJson(const Side& side) {
    // assignedTemplateId is null when negative, and template holds the offered template or null.
    return "{\"name\": " + JsonQuote(side.name) +
           ", \"inDatabase\": " + (side.inDatabase ? "true" : "false") +
           ", \"assignedTemplateId\": " +
           JsonNumberOrNull(side.assignedId < 0 ? std::nullopt
                                                : std::optional<std::int64_t>(side.assignedId)) +
           ", \"template\": " + OfferJson(side.offer) + "}";
}

int RunEffective(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {SettingsOption, DataOption, JsonOption});
    // Two positionals are needed: the user first, then the PC.
    RequirePositionals(parsed, 2, "the user name and the PC name");
    const std::string& userName = parsed.positionals[0];
    const std::string& computerName = parsed.positionals[1];
    const auto manager = OpenManager(parsed);
    // The server's own look-up, so the answer is what an agent would get.
    TFetchInfo fetch;
    // The look-up uses the manager's own connection settings, so it queries the same database the
    // lists were read from.
    fetch.SetConnection(manager->DataModule().ConnectionSettings());
    fetch.SetUserName(userName);
    fetch.SetComputerName(computerName);
    // A failed query stops the command with the error the server would send, instead of an
    // explanation built from the lists.
    if (!fetch.Fetch())
        throw CommandFailure("the server would answer ERR: " + OneLine(fetch.ErrorText()));
    const Side user =
        SideOf("user", userName, manager->Users(), fetch.UserTemplateFound(), fetch.UserTemplate());
    const Side pc = SideOf("pc", computerName, manager->Computers(), fetch.PCTemplateFound(),
                           fetch.PCTemplate());
    // Two names the database does not know are most likely a typo; an answer
    // of "no protection" would hide it.
    if (!user.inDatabase && !pc.inDatabase)
        throw CommandFailure("neither the user '" + Printable(userName) + "' nor the PC '" +
                             Printable(computerName) + "' is in the database");
    // The user's offer wins, else the PC's, else there is no template; this is the same order
    // Reason explains.
    const Side* from = user.offered ? &user : pc.offered ? &pc : nullptr;
    const std::string why = Reason(user, pc);
    if (parsed.Has("--json")) {
        // JSON holds both sides, the kind the effective template came from ("user", "pc" or null),
        // that template, and the reason.
        io.out << "{\n  \"user\": " << SideJson(user) << ",\n  \"pc\": " << SideJson(pc)
               << ",\n  \"effective\": {\"from\": "
               << (from ? "\"" + std::string(from->kind) + "\"" : "null")
               << ", \"template\": " << OfferJson(from ? from->offer : nullptr)
               << "},\n  \"why\": " << JsonQuote(why) << "\n}\n";
        return ExitOk;
    }
    // Text: one line per side, user first, then the effective line followed by its reason.
    for (const Side* side : {&user, &pc})
        io.out << side->kind << " '" << Printable(side->name) << "': " << SideText(*side) << "\n";
    io.out << "effective: "
           << (from ? TemplateLabel(from->offer->TemplateName(), from->offer->TemplateID())
                    : std::string("no template (no protection)"))
           << ": " << Printable(why) << "\n";
    return ExitOk;
}

std::string WithOptionsHelp(const std::string& text) {
    // The command's own help ends in a newline, so the extra "\n" leaves a blank line before the
    // shared --settings and --data help.
    return text + "\n" + SettingsHelp + DataHelp;
}

} // namespace

void RegisterAccountCommands(CommandRegistry& registry) {
    // Each entry gives the command words, the synopsis, a one-line summary, the long help and the
    // handler.
    registry.Add({{"user", "list"},
                  "[--json] [--settings FILE] [--data FOLDER]",
                  "List the user accounts in the database.",
                  WithOptionsHelp("One line per user, by name: key, name and full name, separated\n"
                                  "by tabs. --json gives an array of {id, name, fullName}.\n"),
                  RunUserList});
    // The help's promise that the remaining names are still removed after a failure matches
    // RemoveNamed, which only records the failure and goes on.
    registry.Add({{"user", "remove"},
                  "NAME... [--settings FILE] [--data FOLDER]",
                  "Remove user accounts from the database.",
                  WithOptionsHelp("Names ignore letter case. A name that is not in the database "
                                  "is told on\nstderr and the status is 1, once the others are "
                                  "removed.\n"),
                  RunUserRemove});
    registry.Add(
        {{"pc", "list"},
         "[--json] [--settings FILE] [--data FOLDER]",
         "List the computers in the database.",
         WithOptionsHelp("One line per computer, by name: key, name, stored address (\"-\" "
                         "when none)\nand whether an agent was recorded as installed, "
                         "separated by tabs. --json\ngives an array of {id, name, "
                         "address, agentInstalled}.\n"),
         RunPcList});
    registry.Add({{"pc", "remove"},
                  "NAME... [--settings FILE] [--data FOLDER]",
                  "Remove computers from the database.",
                  WithOptionsHelp("Names ignore letter case. A name that is not in the database "
                                  "is told on\nstderr and the status is 1, once the others are "
                                  "removed.\n"),
                  RunPcRemove});
    registry.Add({{"assignments"},
                  "[--json] [--settings FILE] [--data FOLDER]",
                  "List every user and computer with its template.",
                  WithOptionsHelp(
                      "One line per user, then per computer, by name: \"user\" or \"pc\", the "
                      "name, and\nthe template as NAME (template ID), or \"none\" (saying so when "
                      "the assigned\ntemplate is no longer in the database). --json gives "
                      "{users, pcs}, each an\narray of {name, templateId, templateName}.\n"),
                  RunAssignments});
    // Beyond what this help says, RunEffective also ends with status 1 when the look-up itself
    // fails.
    registry.Add(
        {{"effective"},
         "USER PC [--json] [--settings FILE] [--data FOLDER]",
         "Show which template USER gets on PC, and why.",
         WithOptionsHelp("Runs the server's own look-up. The user's template wins over the PC's; "
                         "the\nPC's applies when the user has none; with neither there is no "
                         "template and\nno protection. A user or PC that is not in the database "
                         "is named as such;\nwhen neither is, the status is 1.\n"),
         RunEffective});
}

} // namespace horalis::tools
