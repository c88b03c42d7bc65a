/*
 * Tells the user through a desktop notification that a blocked site's window was closed, and when
 * that site is allowed again. Closed shortens the site text and stays quiet for a site it already
 * named within the last minute. Text builds the message, with AllowedAgain finding the next
 * allowed segment. HostOf reduces an address to its lowercase host.
 */
#include "protector/BlockNotice.h"

#include "protector/BlockLookAhead.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace horalis {
namespace {

// Between two notifications for the same site.
constexpr auto QuietTime = std::chrono::minutes(1);

constexpr std::array<const char*, 7> DayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                 "Thursday", "Friday", "Saturday"};

} // namespace

BlockNotice::BlockNotice(std::unique_ptr<platform::IDesktopNotifications> notifications)
    : m_notifications(std::move(notifications)) {}

std::string BlockNotice::HostOf(std::string_view address) {
    const auto scheme = address.find("://");
    if (scheme == std::string_view::npos)
        return "";
    // The scheme is letters, digits, '+', '-', '.': anything else is no URL.
    const auto schemeText = address.substr(0, scheme);
    if (schemeText.empty() || !std::all_of(schemeText.begin(), schemeText.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        }))
        return "";
    auto authority = address.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const auto at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority = authority.substr(at + 1);
    // A bracketed literal keeps its brackets and its case, because its colons do not mark a port.
    // An unclosed bracket gives "".
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        return close == std::string_view::npos ? "" : std::string(authority.substr(0, close + 1));
    }
    std::string host(authority.substr(0, authority.find(':')));
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return host;
}

std::optional<BlockNotice::Moment> BlockNotice::AllowedAgain(const TTimeTemplate& timeTemplate,
                                                             const platform::LocalMoment& moment) {
    if (timeTemplate.IsRestrictive() || moment.weekday < 0 ||
        moment.weekday >= TTimeTemplate::DayCount)
        return std::nullopt;
    // From the segment after this one through the same day a week on.
    for (int offset = 0; offset <= TTimeTemplate::DayCount; ++offset) {
        const int weekday = (moment.weekday + offset) % TTimeTemplate::DayCount;
        const TTimeWindow* day = timeTemplate.Days(weekday);
        if (day == nullptr)
            continue;
        // Example: if SegmentIndexAt gives 20 and segments are 30 minutes long, today's search
        // starts at index 21, which is 10:30. On the eighth day it stops after index 20, so the
        // current segment's own start a week later still counts.
        const int first = offset == 0 ? day->SegmentIndexAt(moment.timeOfDay) + 1 : 0;
        const int last = offset == TTimeTemplate::DayCount
                             ? day->SegmentIndexAt(moment.timeOfDay) + 1
                             : day->SegmentCount();
        for (int index = first; index < last; ++index)
            if (day->IsAllowed(index))
                return Moment{weekday, std::chrono::minutes(index * day->SegmentMinutes())};
    }
    return std::nullopt;
}

std::string BlockNotice::Text(const std::string& site, const TTimeTemplate& timeTemplate,
                              const platform::LocalMoment& moment) {
    const std::string name = timeTemplate.TemplateName().empty()
                                 ? ""
                                 : " (template " + timeTemplate.TemplateName() + ")";
    if (timeTemplate.IsRestrictive())
        return site + " is not on the allowed list" + name;
    std::string text = site + " is blocked now" + name;
    if (const auto again = AllowedAgain(timeTemplate, moment)) {
        text += " \xE2\x80\x94 allowed again ";
        // The day is named when it differs from today, or when the time is not later than now,
        // which means the same weekday a week on.
        if (again->weekday != moment.weekday || again->timeOfDay <= moment.timeOfDay)
            text += std::string("on ") + DayNames[again->weekday] + " ";
        text += "at " + ClockText(again->timeOfDay);
    }
    return text;
}

void BlockNotice::Closed(const std::string& site, const TTimeTemplate& timeTemplate,
                         const platform::LocalMoment& moment, Clock::time_point now, const Log& log,
                         const Log& verbose) {
    if (!m_notifications || site.empty())
        return;
    // A page's title may be long: the start names it well enough.
    std::string shown = site;
    constexpr std::size_t MaxSite = 80;
    if (shown.size() > MaxSite) {
        std::size_t cut = MaxSite;
        // This steps back over UTF-8 continuation bytes so the cut falls before a character's
        // first byte, never inside a character.
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 sequence
        shown = shown.substr(0, cut) + "\xE2\x80\xA6";
    }
    for (auto it = m_told.begin(); it != m_told.end();)
        it = now - it->second >= QuietTime ? m_told.erase(it) : std::next(it);
    if (m_told.count(site) != 0)
        return;
    const auto text = Text(shown, timeTemplate, moment);
    std::string error;
    if (!m_notifications->Notify(text, "Its window was closed.", &error)) {
        if (verbose)
            verbose("No notice shown: " + error);
        return;
    }
    // The site is recorded only after a notice was shown, so a failed notice is tried again on the
    // next close. The key is the full site text, not the shortened one.
    m_told[site] = now;
    if (log)
        log("Told the user: " + text);
}

} // namespace horalis
