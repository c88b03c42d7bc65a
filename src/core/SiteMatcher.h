#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace horalis {

class TTimeTemplate;

// The site patterns of one template, compiled once. An address is matched by
// an entry when the regular expression "^.*" + entry + ".*$" finds a match in
// it, ignoring case; the entry is itself an expression ("." is any character,
// line breaks included). An entry that does not compile never matches. The
// engine runs in linear time, so no entry can stall a check; an expression
// too large to compile counts as invalid.
class TSiteMatcher {
public:
    TSiteMatcher();
    explicit TSiteMatcher(const std::vector<std::string>& patterns);
    ~TSiteMatcher();
    TSiteMatcher(TSiteMatcher&&) noexcept;
    TSiteMatcher& operator=(TSiteMatcher&&) noexcept;
    TSiteMatcher(const TSiteMatcher&) = delete;
    TSiteMatcher& operator=(const TSiteMatcher&) = delete;

    std::size_t Count() const;
    // Whether entry `index` compiled; false outside the list.
    bool IsValid(std::size_t index) const;
    // Index of the first entry, in list order, that matches; -1 when none.
    int FirstMatch(std::string_view address) const;
    bool Matches(std::string_view address) const { return FirstMatch(address) >= 0; }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// One pattern against one address, compiling on the spot; for one-off checks.
bool SitePatternMatches(std::string_view pattern, std::string_view address);
bool IsValidSitePattern(std::string_view pattern);
// Whether a pattern may be kept in a template, the rule of every editor: not
// blank (a blank entry would match every address, or only addresses with
// blanks) and a valid expression. `why`, when given, gets the reason on refusal.
bool IsUsableSitePattern(std::string_view pattern, std::string* why = nullptr);

// Whether a browser showing `address` must be closed:
// - an address that is empty after trimming blanks and control characters
//   never is;
// - restrictive template (type 1): blocked when no site matches, at any time;
// - liberal template (any other type): blocked when the moment is not
//   allowed and a site matches.
bool IsURLBlocked(std::string_view address, std::uint8_t templateType, bool momentAllowed,
                  const TSiteMatcher& sites);

// The same for a moment given as weekday (0 = Sunday) and time of day; the
// moment is allowed when the template's window of that day allows it.
// `sites` must have been built from the template's URLs.
bool IsURLBlocked(std::string_view address, const TTimeTemplate& timeTemplate,
                  const TSiteMatcher& sites, int weekday, std::chrono::seconds timeOfDay);

} // namespace horalis
