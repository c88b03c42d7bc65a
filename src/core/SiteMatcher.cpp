/*
 * Compiles site patterns into case-insensitive RE2 expressions of the form "^.*" + pattern + ".*$"
 * and decides whether a browser address must be blocked. A TSiteMatcher compiles its list once and
 * keeps a null slot for each entry that fails, so every slot index equals the entry's index in the
 * caller's list. The free pattern functions compile on the spot instead. IsURLBlocked combines the
 * template type, whether the moment is allowed and the matcher's answer. Its second overload works
 * out the moment from the template's window for that weekday.
 */
#include "core/SiteMatcher.h"

#include "core/TimeTemplate.h"

#include <re2/re2.h>

namespace horalis {
namespace {

// Errors are not logged because a failed compile is already reported as a null expression.
RE2::Options PatternOptions() {
    RE2::Options options;
    options.set_case_sensitive(false);
    options.set_dot_nl(true);
    options.set_log_errors(false);
    return options;
}

std::unique_ptr<RE2> Compile(std::string_view pattern) {
    // With pattern "news\.", the expression is "^.*news\..*$". A pattern with bad syntax such as
    // "[" leaves ok() false and gives null.
    std::string expression = "^.*";
    expression.append(pattern);
    expression.append(".*$");
    auto compiled = std::make_unique<RE2>(expression, PatternOptions());
    if (!compiled->ok())
        return nullptr;
    return compiled;
}

bool Search(const RE2& expression, std::string_view address) {
    // The anchors make this partial match cover the whole address.
    return RE2::PartialMatch(re2::StringPiece(address.data(), address.size()), expression);
}

bool IsBlank(std::string_view text) {
    // Every byte up to 0x20 counts as blank, so tabs, line breaks and other control characters do
    // too. Bytes of multi-byte UTF-8 sequences are at least 0x80, so they count as text.
    for (const char c : text)
        if (static_cast<unsigned char>(c) > ' ')
            return false;
    return true;
}

} // namespace

struct TSiteMatcher::Impl {
    // Null where the entry did not compile.
    std::vector<std::unique_ptr<RE2>> expressions;
};

TSiteMatcher::TSiteMatcher() : m_impl(std::make_unique<Impl>()) {}

TSiteMatcher::TSiteMatcher(const std::vector<std::string>& patterns)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->expressions.reserve(patterns.size());
    // A failed entry is stored as null rather than skipped, so FirstMatch returns indices into the
    // caller's list.
    for (const auto& pattern : patterns)
        m_impl->expressions.push_back(Compile(pattern));
}

TSiteMatcher::~TSiteMatcher() = default;
TSiteMatcher::TSiteMatcher(TSiteMatcher&&) noexcept = default;
TSiteMatcher& TSiteMatcher::operator=(TSiteMatcher&&) noexcept = default;

std::size_t TSiteMatcher::Count() const {
    // m_impl is null only in a moved-from matcher. Count reports 0 there, so IsValid and
    // FirstMatch never dereference it.
    return m_impl ? m_impl->expressions.size() : 0;
}

bool TSiteMatcher::IsValid(std::size_t index) const {
    return index < Count() && m_impl->expressions[index] != nullptr;
}

int TSiteMatcher::FirstMatch(std::string_view address) const {
    for (std::size_t i = 0; i < Count(); ++i) {
        const auto& expression = m_impl->expressions[i];
        if (expression && Search(*expression, address))
            return static_cast<int>(i);
    }
    return -1;
}

bool SitePatternMatches(std::string_view pattern, std::string_view address) {
    const auto expression = Compile(pattern);
    return expression && Search(*expression, address);
}

bool IsValidSitePattern(std::string_view pattern) {
    return Compile(pattern) != nullptr;
}

bool IsUsableSitePattern(std::string_view pattern, std::string* why) {
    const char* problem = nullptr;
    // Blankness is checked first, so a blank pattern is refused as empty even though it would
    // compile.
    if (IsBlank(pattern))
        problem = "is empty: it would match every address";
    else if (!IsValidSitePattern(pattern))
        problem = "is not a valid regular expression: it would never match";
    if (problem != nullptr && why != nullptr)
        *why = problem;
    return problem == nullptr;
}

bool IsURLBlocked(std::string_view address, std::uint8_t templateType, bool momentAllowed,
                  const TSiteMatcher& sites) {
    if (IsBlank(address))
        return false;
    // A restrictive template blocks an address that matches no site, even at an allowed moment.
    if (templateType == TTimeTemplate::RestrictiveTemplate)
        return !sites.Matches(address);
    // A liberal template blocks only during forbidden moments, and then only addresses that match
    // a site.
    return !momentAllowed && sites.Matches(address);
}

bool IsURLBlocked(std::string_view address, const TTimeTemplate& timeTemplate,
                  const TSiteMatcher& sites, int weekday, std::chrono::seconds timeOfDay) {
    const TTimeWindow* day = timeTemplate.Days(weekday);
    // A weekday outside the template's days gives null and counts as a forbidden moment.
    const bool allowed = day != nullptr && day->IsAllowedAt(timeOfDay);
    return IsURLBlocked(address, timeTemplate.TemplateType(), allowed, sites);
}

} // namespace horalis
