/*
 * Implements "template new", "template show" and "template check", which work on template files
 * without a database. "new" turns day lists and clock ranges into segment indices, marks those
 * segments allowed on a fresh template and saves it. "show" loads a file and renders each day as a
 * row of '#' and '.' with its allowed ranges, as text or JSON. "check" parses a weekday and time,
 * asks that day's window, and with --url also runs the site matcher. Malformed options throw
 * UsageError; unreadable or unsavable files throw CommandFailure.
 */
#include "tools/TemplateFileCommands.h"

#include "core/SiteMatcher.h"
#include "core/TimeTemplate.h"
#include "tools/TemplateFile.h"

#include <array>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace horalis::tools {
namespace {

// Indexed by weekday with 0 = Sunday, the same numbering that DayIndex returns and that Days(d) is
// called with below.
constexpr std::array<const char*, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                      "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> LongDayNames = {"sunday",   "monday", "tuesday", "wednesday",
                                                     "thursday", "friday", "saturday"};

// Each byte goes through unsigned char because std::tolower on a negative char is undefined
// behaviour.
std::string Lower(std::string_view text) {
    std::string lower(text);
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// 0 = Sunday; -1 when not a day name ("Mon" or "Monday", any case).
int DayIndex(std::string_view text) {
    // Comparison ignores case, so "MON", "mon" and "Monday" all give 1. Other abbreviations such
    // as "Tues" give -1.
    const std::string lower = Lower(text);
    for (int d = 0; d < 7; ++d)
        if (lower == Lower(ShortDayNames[static_cast<std::size_t>(d)]) ||
            lower == LongDayNames[static_cast<std::size_t>(d)])
            return d;
    return -1;
}

// std::getline drops a trailing empty field, so it is added back: "a," gives {"a", ""}, and the
// empty part then fails validation instead of being ignored. ",a" gives {"", "a"}; an empty text
// gives no parts.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

// "all", "Mon", "Mon-Fri" (wrapping: "Fri-Mon"), or a comma list of those.
std::array<bool, 7> ParseDays(const std::string& text) {
    // All days start false; only the items listed turn days on.
    std::array<bool, 7> days{};
    const auto bad = [&] {
        return UsageError("bad days '" + text +
                          "': use Sun..Sat, a range such as Mon-Fri, a list such as "
                          "Mon,Wed-Fri, or all");
    };
    // An empty text would split into no items and silently allow no day, so it is refused here.
    if (text.empty())
        throw bad();
    for (const auto& item : Split(text, ',')) {
        // "all" may also appear inside a list, as in "all,Mon", which is simply every day.
        if (Lower(item) == "all") {
            days.fill(true);
            continue;
        }
        // Without a dash, substr(0, npos) is the whole item and last equals first. "Mon-" leaves
        // an empty end and "Mon-Tue-Wed" an end of "Tue-Wed"; DayIndex rejects both.
        const auto dash = item.find('-');
        const int first = DayIndex(item.substr(0, dash));
        const int last = dash == std::string::npos ? first : DayIndex(item.substr(dash + 1));
        if (first < 0 || last < 0)
            throw bad();
        // The loop walks forward modulo 7 until it reaches last, so "Fri-Mon" sets 5, 6, 0 and 1,
        // and "Mon-Mon" sets only Monday. It always ends because last is within 0..6.
        for (int d = first;; d = (d + 1) % 7) {
            days[static_cast<std::size_t>(d)] = true;
            if (d == last)
                break;
        }
    }
    return days;
}

// "H:MM" or "HH:MM" (optionally ":SS" when `withSeconds`) to seconds after
// midnight; -1 when malformed. 24:00 only when `allowEndOfDay`.
long ParseClock(const std::string& text, bool allowEndOfDay, bool withSeconds) {
    // Only two parts are accepted, or three when seconds are allowed, so "09" and "09:00:00:00"
    // fail here.
    const auto parts = Split(text, ':');
    if (parts.size() != 2 && !(withSeconds && parts.size() == 3))
        return -1;
    long values[3] = {0, 0, 0};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto& part = parts[i];
        // The hour takes one or two digits and later parts exactly two, so "9:05" and "09:05" pass
        // while "9:5" and "009:05" fail. Digits only, so signs and spaces fail before stol, which
        // then cannot throw.
        if (part.empty() || part.size() > 2 || (i > 0 && part.size() != 2))
            return -1;
        for (const char c : part)
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return -1;
        values[i] = std::stol(part);
    }
    const long hours = values[0], minutes = values[1], seconds = values[2];
    if (minutes > 59 || seconds > 59)
        return -1;
    // An hour of 24 is accepted only as 24:00 (or 24:00:00), and only with allowEndOfDay: "24:00"
    // gives 86400, while "24:30" gives -1.
    if (hours > 24 || (hours == 24 && (!allowEndOfDay || minutes != 0 || seconds != 0)))
        return -1;
    // Worked example: "09:15" gives (9*60+15)*60 = 33300 seconds.
    return (hours * 60 + minutes) * 60 + seconds;
}

// Takes minutes, not seconds. 1440 prints as "24:00", which AllowedRanges relies on for a range
// that ends at midnight.
std::string ClockText(long minutes) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%02ld:%02ld", minutes / 60, minutes % 60);
    return buffer;
}

// FROM-TO in minutes after midnight, both on a segment boundary.
std::pair<int, int> ParseRange(const std::string& text, int segmentMinutes) {
    // A text without a dash is refused. Only the end may be 24:00; "24:00" as a start fails.
    const auto dash = text.find('-');
    const long from =
        dash == std::string::npos ? -1 : ParseClock(text.substr(0, dash), false, false);
    const long to = dash == std::string::npos ? -1 : ParseClock(text.substr(dash + 1), true, false);
    if (from < 0 || to < 0)
        throw UsageError("bad time range '" + text + "': use HH:MM-HH:MM, for example 09:00-12:30");
    // This rejects empty and reversed ranges, including one written across midnight such as
    // "22:00-02:00".
    if (to <= from)
        throw UsageError("time range '" + text +
                         "' ends before it starts; split a range across midnight in two");
    // Both ends are checked in seconds against the segment length: with 30-minute segments,
    // "09:15" fails because 33300 % 1800 = 900.
    const long step = segmentMinutes * 60L;
    for (const long moment : {from, to})
        if (moment % step != 0)
            throw UsageError(ClockText(moment / 60) + " in '" + text + "' is not on a " +
                             std::to_string(segmentMinutes) + "-minute segment boundary");
    // The result is in minutes: "09:00-12:30" gives {540, 750}.
    return {static_cast<int>(from / 60), static_cast<int>(to / 60)};
}

// A weekday (0 = Sunday) and a time of day, in the form that IsAllowedAt takes.
struct Moment {
    int weekday;
    std::chrono::seconds timeOfDay;
};

// The text is split on whitespace into a day and a clock, and any third word makes it invalid.
// Seconds are allowed and 24:00 is not: "Mon 09:15:30" gives weekday 1 and 33330 seconds.
Moment ParseMoment(const std::string& text) {
    std::istringstream in(text);
    std::string day, clock, extra;
    in >> day >> clock >> extra;
    const int weekday = DayIndex(day);
    const long seconds = ParseClock(clock, false, true);
    if (weekday < 0 || seconds < 0 || !extra.empty())
        throw UsageError("bad moment '" + text + "': use \"DAY HH:MM\", for example \"Mon 09:15\"");
    return {weekday, std::chrono::seconds(seconds)};
}

const char* TypeName(const TTimeTemplate& t) {
    return t.IsRestrictive() ? "restrictive" : "liberal";
}

// One character per segment from midnight.
std::string SegmentRow(const TTimeWindow& day) {
    std::string row;
    for (int i = 0; i < day.SegmentCount(); ++i)
        row += day.IsAllowed(i) ? '#' : '.';
    return row;
}

// Groups runs of allowed segments into "HH:MM-HH:MM" texts. The end is capped at 1440 minutes, so
// a last segment running past midnight prints "24:00". With 30-minute segments, segments 18 to 23
// allowed give "09:00-12:00".
std::vector<std::string> AllowedRanges(const TTimeWindow& day) {
    std::vector<std::string> ranges;
    const long length = day.SegmentMinutes();
    for (int i = 0; i < day.SegmentCount();) {
        if (!day.IsAllowed(i)) {
            ++i;
            continue;
        }
        int end = i;
        while (end < day.SegmentCount() && day.IsAllowed(end))
            ++end;
        const long to = std::min<long>(end * length, 1440);
        ranges.push_back(ClockText(i * length) + "-" + ClockText(to));
        i = end;
    }
    return ranges;
}

// Hour labels above the rows wherever they fit.
std::string HourRuler(int segmentMinutes, int width) {
    // Every second hour is labelled at column hour*60/segmentMinutes. An hour that is not on a
    // segment boundary is skipped, and so is a label that would run past width or sit less than
    // one space after the previous label. With 30-minute segments and 48 columns, "22" lands at
    // column 44.
    std::string ruler;
    for (int hour = 0; hour < 24; hour += 2) {
        if (hour * 60 % segmentMinutes != 0)
            continue;
        const auto column = static_cast<std::size_t>(hour * 60 / segmentMinutes);
        const std::string label = std::to_string(hour);
        if (static_cast<int>(column + label.size()) > width ||
            (!ruler.empty() && column < ruler.size() + 1))
            continue;
        ruler.resize(column, ' ');
        ruler += label;
    }
    return ruler;
}

int RunNew(const std::vector<std::string>& args, CommandStreams& /*io*/) {
    const auto parsed = ParseArguments(
        args,
        {{"--name", 1}, {"--desc", 1}, {"--type", 1}, {"--site", 1, true}, {"--allow", 2, true}});
    RequirePositionals(parsed, 1, "the output file");
    const std::string& fileName = parsed.positionals[0];
    // An empty --name is refused like a missing one.
    if (parsed.Value("--name").empty())
        throw UsageError("--name NAME is required");

    TTimeTemplate t;
    t.SetTemplateName(parsed.Value("--name"));
    t.SetTemplateDesc(parsed.Value("--desc"));
    // The type ignores case and defaults to liberal; the error quotes the value as the user gave
    // it.
    const std::string type = Lower(parsed.Value("--type", "liberal"));
    if (type == "liberal")
        t.SetTemplateType(TTimeTemplate::LiberalTemplate);
    else if (type == "restrictive")
        t.SetTemplateType(TTimeTemplate::RestrictiveTemplate);
    else
        throw UsageError("--type must be liberal or restrictive, not '" + parsed.Value("--type") +
                         "'");

    // Refused as the console's editor refuses them: an empty pattern would
    // block every address, an invalid one would never match.
    for (const auto& site : parsed.Occurrences("--site")) {
        std::string why;
        if (!IsUsableSitePattern(site[0], &why))
            throw UsageError("--site '" + Printable(site[0]) + "' " + why);
        // Patterns are appended in the order given.
        t.URLs().push_back(site[0]);
    }

    // Ranges are checked against, and converted with, the template's own segment length.
    const int length = t.SegmentMinutes();
    for (const auto& allow : parsed.Occurrences("--allow")) {
        const auto days = ParseDays(allow[0]);
        const auto [from, to] = ParseRange(allow[1], length);
        for (int d = 0; d < 7; ++d) {
            if (!days[static_cast<std::size_t>(d)])
                continue;
            // from and to lie on segment boundaries, so the segments covered run from from/length
            // to to/length - 1: with 30 minutes, 16:00-20:00 sets segments 32 to 39. Overlapping
            // --allow options just set the same segments again.
            for (int i = from / length; i < to / length; ++i)
                t.Days(d)->SetAllowed(i, true);
        }
    }

    // A failed save reports the template's LastError.
    if (!t.SaveToFile(fileName))
        throw CommandFailure("cannot write " + fileName + ": " + t.LastError());
    return ExitOk;
}

void ShowText(const TTimeTemplate& t, const std::string& fileName, std::ostream& out) {
    out << "File:        " << Printable(fileName) << "\n"
        << "Name:        " << Printable(t.TemplateName()) << "\n"
        << "Description: " << Printable(t.TemplateDesc()) << "\n"
        << "Revision:    " << t.Revision() << "\n"
        << "Type:        " << TypeName(t) << "\n"
        << "Format:      version " << t.StreamVersion() << "\n"
        << "Sites:       ";
    // The count is printed first, then one line per pattern.
    if (t.URLs().empty())
        out << "(none)\n";
    else
        out << t.URLs().size() << "\n";
    for (const auto& url : t.URLs())
        out << "  " << Printable(url) << "\n";
    out << "Segments:    " << t.SegmentMinutes() << " minutes ('#' allowed, '.' blocked)\n";
    const TTimeWindow& sunday = *t.Days(0);
    // The ruler is built from Sunday's segment size and count; any other day whose size differs
    // from the template's is flagged on its own row.
    out << "     " << HourRuler(sunday.SegmentMinutes(), sunday.SegmentCount()) << "\n";
    for (int d = 0; d < 7; ++d) {
        const TTimeWindow& day = *t.Days(d);
        out << ShortDayNames[static_cast<std::size_t>(d)] << "  " << SegmentRow(day);
        if (day.SegmentMinutes() != t.SegmentMinutes())
            out << "  (" << day.SegmentMinutes() << "-minute segments)";
        std::string ranges;
        for (const auto& range : AllowedRanges(day))
            ranges += (ranges.empty() ? "" : ", ") + range;
        if (!ranges.empty())
            out << "  " << ranges;
        out << "\n";
    }
}

// Same content as ShowText in one JSON object. Ranges, segment rows and the type are put in quotes
// directly because they hold only digits, ':', '-', '#', '.' or fixed words; every day but the
// last is followed by a comma.
void ShowJson(const TTimeTemplate& t, const std::string& fileName, std::ostream& out) {
    out << "{\n"
        << "  \"file\": " << JsonQuote(fileName) << ",\n"
        << "  \"name\": " << JsonQuote(t.TemplateName()) << ",\n"
        << "  \"description\": " << JsonQuote(t.TemplateDesc()) << ",\n"
        << "  \"revision\": " << t.Revision() << ",\n"
        << "  \"type\": \"" << TypeName(t) << "\",\n"
        << "  \"streamVersion\": " << t.StreamVersion() << ",\n"
        << "  \"segmentMinutes\": " << t.SegmentMinutes() << ",\n"
        << "  \"sites\": [";
    for (std::size_t i = 0; i < t.URLs().size(); ++i)
        out << (i == 0 ? "" : ", ") << JsonQuote(t.URLs()[i]);
    out << "],\n  \"days\": [\n";
    for (int d = 0; d < 7; ++d) {
        const TTimeWindow& day = *t.Days(d);
        out << "    {\"day\": \"" << ShortDayNames[static_cast<std::size_t>(d)]
            << "\", \"segmentMinutes\": " << day.SegmentMinutes() << ", \"segments\": \""
            << SegmentRow(day) << "\", \"allowed\": [";
        const auto ranges = AllowedRanges(day);
        for (std::size_t i = 0; i < ranges.size(); ++i)
            out << (i == 0 ? "" : ", ") << "\"" << ranges[i] << "\"";
        out << "]}" << (d < 6 ? "," : "") << "\n";
    }
    out << "  ]\n}\n";
}

int RunShow(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {{"--json", 0}});
    RequirePositionals(parsed, 1, "the template file");
    const std::string& fileName = parsed.positionals[0];
    // The file is loaded, and any load error thrown, before anything is printed, so a bad file
    // produces no partial output.
    const TTimeTemplate t = LoadTemplateFile(fileName);
    if (parsed.Has("--json"))
        ShowJson(t, fileName, io.out);
    else
        ShowText(t, fileName, io.out);
    return ExitOk;
}

int RunCheck(const std::vector<std::string>& args, CommandStreams& io) {
    const auto parsed = ParseArguments(args, {{"--at", 1}, {"--url", 1}});
    RequirePositionals(parsed, 1, "the template file");
    if (!parsed.Has("--at"))
        throw UsageError("--at \"DAY HH:MM\" is required");
    // --at is parsed before the file is loaded, so a malformed moment is reported even when the
    // file is missing.
    const Moment moment = ParseMoment(parsed.Value("--at"));
    const TTimeTemplate t = LoadTemplateFile(parsed.positionals[0]);

    // A file written elsewhere may hold entries no editor would keep; the
    // answer below is what the agent does with them, but say which they are.
    for (const auto& site : t.URLs()) {
        std::string why;
        // Bad patterns only produce warnings here; they stay in the list handed to the matcher
        // below.
        if (!IsUsableSitePattern(site, &why))
            io.err << ProgramName << " template check: warning: site pattern '" << Printable(site)
                   << "' " << why << "\n";
    }

    // The day's window decides the moment. The URL verdict then combines that result with the
    // template type and the patterns.
    const bool allowed = t.Days(moment.weekday)->IsAllowedAt(moment.timeOfDay);
    io.out << (allowed ? "allowed" : "blocked") << "\n";
    if (parsed.Has("--url")) {
        const TSiteMatcher sites(t.URLs());
        const bool blocked = IsURLBlocked(parsed.Value("--url"), t.TemplateType(), allowed, sites);
        io.out << (blocked ? "url blocked" : "url allowed") << "\n";
    }
    return ExitOk;
}

// Shared by the long help of "template new" and "template check".
const char* const SitePatternHelp =
    "Site patterns: an address is matched by a pattern when it contains a match of\n"
    "the pattern read as a regular expression, ignoring case. \".\" is any character\n"
    "(write \"\\.\" for a dot). \"template new\" refuses an empty pattern (it would\n"
    "match every address) and an invalid one (it would never match), as the\n"
    "console does; \"template check\" warns of such patterns in a file.\n";

} // namespace

// Each entry gives the words of the command, its usage line, a one-line summary, the long help and
// the function that runs it.
void RegisterTemplateFileCommands(CommandRegistry& registry) {
    registry.Add(
        {{"template", "new"},
         "OUT.hrl --name NAME [--desc TEXT] [--type liberal|restrictive] [--site PATTERN]... "
         "[--allow DAYS HH:MM-HH:MM]...",
         "Write a new template file (stream version 2, 30-minute segments).",
         "Every segment that no --allow names is blocked. OUT.hrl is replaced when it\n"
         "exists; missing folders are created.\n"
         "\n"
         "  --name NAME        the template's name (required)\n"
         "  --desc TEXT        its description\n"
         "  --type TYPE        liberal (default): every site may be reached, except that\n"
         "                     the listed sites are closed during blocked segments;\n"
         "                     restrictive: only the listed sites may be reached, at any time\n"
         "  --site PATTERN     a site pattern; repeat for more, the order is kept\n"
         "  --allow DAYS FROM-TO\n"
         "                     allow a time range; repeatable.\n"
         "                     DAYS: Sun, Mon, Tue, Wed, Thu, Fri, Sat (or full names), a\n"
         "                     range such as Mon-Fri (Fri-Mon wraps over the weekend), a list\n"
         "                     such as Sat,Sun or Mon,Wed-Fri, or all.\n"
         "                     FROM-TO: HH:MM-HH:MM with FROM before TO, both on a 30-minute\n"
         "                     boundary (00:00, 00:30, ... 23:30, and 24:00 as an end). The\n"
         "                     segments that start at or after FROM and before TO are allowed:\n"
         "                     09:00-12:00 allows 09:00 up to 11:59. Other times are refused\n"
         "                     rather than rounded. A range across midnight is given as two:\n"
         "                     --allow Fri 22:00-24:00 --allow Sat 00:00-02:00.\n"
         "\n" +
             std::string(SitePatternHelp) +
             "\n"
             "Example:\n\n"
             "  $ horalis-admin template new school.hrl --name School \\\n"
             "  > --site game --site 'video\\.example' \\\n"
             "  > --allow Mon-Fri 16:00-20:00 --allow Sat,Sun 09:00-21:00\n",
         RunNew});
    registry.Add({{"template", "show"},
                  "FILE.hrl [--json]",
                  "Show a template file: identity, type, sites and the weekly grid.",
                  "Each day is one row with one character per segment from midnight: '#'\n"
                  "allowed, '.' blocked, followed by the allowed ranges. --json prints the same\n"
                  "as one JSON object (segments as the same '#'/'.' text).\n",
                  RunShow});
    registry.Add(
        {{"template", "check"},
         "FILE.hrl --at \"DAY HH:MM\" [--url URL]",
         "Say whether a moment of the week is allowed and whether an address would be closed.",
         "Prints \"allowed\" or \"blocked\" for the moment: DAY is Sun..Sat, the time\n"
         "HH:MM (or HH:MM:SS) from 00:00 to 23:59; the moment counts in the segment that\n"
         "contains it, so 09:15 lies in the 09:00-09:30 segment.\n"
         "With --url, a second line \"url blocked\" or \"url allowed\" says whether the\n"
         "agent would close a browser showing URL at that moment:\n"
         "  restrictive template: blocked when no site pattern matches, at any time;\n"
         "  liberal template: blocked when the moment is blocked and a pattern matches.\n"
         "A blank URL is never blocked.\n"
         "\n" +
             std::string(SitePatternHelp),
         RunCheck});
}

} // namespace horalis::tools
