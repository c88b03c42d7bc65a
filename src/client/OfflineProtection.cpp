/*
 * Picks the template a session falls back on while the server gives none, in a fixed order. An
 * open policy ends the search at once; otherwise the user's cached template is tried, then the
 * PC's, then a blocking template if the policy is block, else none. Each outcome carries a log
 * line naming the template, its revision and when it was fetched.
 */
#include "client/OfflineProtection.h"

#include "platform/SystemClock.h"

#include <ctime>

namespace horalis {
namespace {

// Formats a moment in local time to the minute. The format yields 16 characters for a four-digit
// year, well within the 32-byte buffer.
std::string LocalTimeText(std::chrono::system_clock::time_point moment) {
    const std::tm local = platform::SystemClock().ToLocal(moment).calendar;
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string Described(const TTimeTemplate& tmpl) {
    return tmpl.TemplateName() + " Revision: " + std::to_string(tmpl.Revision());
}

} // namespace

TTimeTemplate BlockingTemplate() {
    TTimeTemplate result;
    result.SetTemplateName("No browsing until the server answers");
    result.SetTemplateType(TTimeTemplate::RestrictiveTemplate);
    return result;
}

OfflineTemplate ChooseOfflineTemplate(const TemplateCache& cache, OfflinePolicy policy,
                                      const std::string& userName, const std::string& pcName) {
    OfflineTemplate chosen;
    // Open wins over any cache: the result keeps Source::None and an empty template even when a
    // user or PC template is cached.
    if (policy == OfflinePolicy::Open) {
        chosen.reason = "Offline: no protection until the server answers (OfflinePolicy open)";
        return chosen;
    }
    if (auto entry = cache.Find(TemplateCache::Kind::User, userName)) {
        chosen.source = OfflineTemplate::Source::UserCache;
        chosen.tmpl.Assign(entry->tmpl);
        chosen.reason = "Offline: protecting with the last user template of \"" + userName +
                        "\": " + Described(entry->tmpl) + ", fetched " +
                        LocalTimeText(entry->fetched);
        return chosen;
    }
    if (auto entry = cache.Find(TemplateCache::Kind::PC, pcName)) {
        chosen.source = OfflineTemplate::Source::PCCache;
        chosen.tmpl.Assign(entry->tmpl);
        chosen.reason = "Offline: no template kept for \"" + userName +
                        "\"; protecting with the last PC template: " + Described(entry->tmpl) +
                        ", fetched " + LocalTimeText(entry->fetched);
        return chosen;
    }
    // Block yields the blocking template only when neither cache has an entry; a cached template
    // always comes first.
    if (policy == OfflinePolicy::Block) {
        chosen.source = OfflineTemplate::Source::Blocking;
        chosen.tmpl = BlockingTemplate();
        chosen.reason = "Offline: no template kept for \"" + userName +
                        "\" or this PC; no browsing until the server answers (OfflinePolicy block)";
        return chosen;
    }
    chosen.reason = "Offline: no template kept for \"" + userName +
                    "\" or this PC; no protection until the server answers";
    return chosen;
}

} // namespace horalis
