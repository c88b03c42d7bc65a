/*
 * Checks site patterns, which are regular expressions matched without case anywhere in an address,
 * through SitePatternMatches, IsValidSitePattern and the list type TSiteMatcher, queried by entry
 * index. An invalid or too large pattern never matches, and patterns that make backtracking
 * engines explode must still finish. IsURLBlocked combines a matcher with a template type and
 * whether the moment is allowed, given either as plain values or through a TTimeTemplate plus a
 * weekday and time of day.
 */
#include "core/SiteMatcher.h"
#include "core/TimeTemplate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace horalis {
namespace {
using namespace std::chrono_literals;

// One table row: a pattern, the address searched, and whether a match is expected.
struct MatchCase {
    std::string pattern;
    std::string address;
    bool matches;
};

} // namespace

TEST(SiteMatcherTest, MatchingTable) {
    const std::vector<MatchCase> cases = {
        {"example", "http://www.EXAMPLE.com/", true},
        {"EXAMPLE", "http://example.com", true},
        {"example", "http://exampl.com", false},
        {"ex.mple", "http://exZmple.org", true}, // "." is any character
        {"ex\\.mple", "http://exZmple.org", false},
        {"ex\\.mple", "http://ex.mple.org", true},
        {"game.*", "http://GAMES.example", true},
        {"game.*", "http://gam.example", false},
        {"game.*", "game", true}, // ".*" may be empty
        {"[a-z]+\\.edu", "https://www.mit.EDU/x", true},
        {"[a-z]+\\.edu", "https://www.123.edu/x", false},
        {"^news", "news.example", true}, // the anchor still means the start
        {"^news", "http://news.example", false},
        {"a|z", "xxz", true},
        {"", "anything at all", true}, // an empty entry matches everything
        {"", "", true},
        {"caf\xc3\xa9", "http://CAF\xc3\x89.example", true}, // non-ASCII letters fold too
        {"evil", "http://x\nevil.example", true},            // "." crosses line breaks
        // Invalid expressions never match, not even their own text.
        {"(", "(", false},
        {"[abc", "[abc", false},
        {"a**", "a**", false},
        {"[z-a]", "[z-a]", false},
        {"x{2,1}", "xx", false},
        {"\\p{Bogus}", "p", false},
        {"(?P<n", "(?P<n", false},
    };
    // Each row goes through both the single-pattern function and a one-entry TSiteMatcher, so the
    // two paths must agree.
    for (const auto& c : cases) {
        EXPECT_EQ(SitePatternMatches(c.pattern, c.address), c.matches)
            << "'" << c.pattern << "' on '" << c.address << "'";
        const TSiteMatcher matcher({c.pattern});
        EXPECT_EQ(matcher.Matches(c.address), c.matches) << c.pattern;
    }
    EXPECT_TRUE(IsValidSitePattern("a.*b"));
    EXPECT_FALSE(IsValidSitePattern("("));
}

TEST(SiteMatcherTest, FirstMatchingEntryInListOrder) {
    // Entry 0 is invalid and skipped, "foo" at 1 wins over the later "o" and "FOO", and IsValid(4)
    // is past the end and reports false instead of failing.
    const TSiteMatcher matcher({"(", "foo", "o", "FOO"});
    EXPECT_EQ(matcher.Count(), 4u);
    EXPECT_FALSE(matcher.IsValid(0));
    EXPECT_TRUE(matcher.IsValid(1));
    EXPECT_FALSE(matcher.IsValid(4));
    EXPECT_EQ(matcher.FirstMatch("http://Foo"), 1);
    EXPECT_EQ(matcher.FirstMatch("http://bo"), 2);
    EXPECT_EQ(matcher.FirstMatch("http://bar"), -1);
    // The invalid "(" matches nothing, not even its own text, so the result is -1.
    EXPECT_EQ(matcher.FirstMatch("("), -1);

    // A default-built matcher has no entries and matches nothing.
    const TSiteMatcher empty;
    EXPECT_FALSE(empty.Matches("http://x"));
    // The moved-to matcher keeps the entries and their order, so "o" is still found at index 2.
    TSiteMatcher moved(std::move(const_cast<TSiteMatcher&>(matcher)));
    EXPECT_EQ(moved.FirstMatch("http://bo"), 2);
}

TEST(SiteMatcherTest, PathologicalPatternsFinish) {
    // Backtracking engines take exponential time on these; ours must not.
    const std::string as(100000, 'a');
    const std::string xs(50000, 'x');
    // There is no "b" among 100,000 a's, and the search must say so without exponential work.
    EXPECT_FALSE(SitePatternMatches("(a*)*b", as));
    EXPECT_FALSE(SitePatternMatches("(x+x+)+y", xs));
    EXPECT_TRUE(SitePatternMatches("(a|aa)+$", as));
    // Too large to compile: counted as invalid, so it never matches.
    EXPECT_FALSE(IsValidSitePattern("((a{1000}){1000}){1000}"));
    // Failing validation for size makes the pattern behave like any other invalid one.
    EXPECT_FALSE(SitePatternMatches("((a{1000}){1000}){1000}", as));
    const TSiteMatcher matcher({"(a*)*b", "(.*)*(.*)*(.*)*z"});
    EXPECT_EQ(matcher.FirstMatch(as), -1);
}

TEST(SiteMatcherTest, IsURLBlockedTable) {
    struct Case {
        std::uint8_t type;
        bool momentAllowed;
        std::vector<std::string> sites;
        std::string address;
        bool blocked;
    };
    // Type 0 is liberal, blocking a listed site only when the moment is not allowed; type 1 is
    // restrictive, blocking any unlisted site whatever the moment, with an invalid entry counting
    // as unlisted.
    const std::vector<Case> cases = {
        // Liberal: listed sites are closed during blocked segments only.
        {0, false, {"game"}, "http://games.example", true},
        {0, false, {"game"}, "http://news.example", false},
        {0, true, {"game"}, "http://games.example", false},
        {0, false, {}, "http://games.example", false},
        {0, false, {"("}, "(", false},
        // Restrictive: only listed sites, at any time.
        {1, true, {"wiki"}, "http://news.example", true},
        {1, false, {"wiki"}, "http://WIKI.example", false},
        {1, true, {}, "http://x", true},
        {1, true, {"("}, "(", true},
        // Blank addresses are never blocked.
        {1, true, {}, "", false},
        {1, true, {}, "   ", false},
        {1, false, {}, "\t\r\n ", false},
        {0, false, {""}, "  ", false},
        // Any other type byte is read as liberal.
        {7, false, {"game"}, "http://game", true},
        {7, true, {"wiki"}, "http://news", false},
    };
    for (const auto& c : cases) {
        const TSiteMatcher sites(c.sites);
        EXPECT_EQ(IsURLBlocked(c.address, c.type, c.momentAllowed, sites), c.blocked)
            << int(c.type) << " " << c.momentAllowed << " '" << c.address << "'";
    }
}

TEST(SiteMatcherTest, IsURLBlockedAtAMomentOfTheWeek) {
    TTimeTemplate t;
    t.URLs() = {"game"};
    // Slot 18 spans 09:00-09:30, so slots are half hours from midnight: 18 × 30 minutes = 9 hours.
    t.Days(1)->SetAllowed(18, true); // Monday 09:00-09:30
    const TSiteMatcher sites(t.URLs());
    EXPECT_FALSE(IsURLBlocked("http://game", t, sites, 1, 9h + 15min));
    // 09:30 starts slot 19, which is still blocked.
    EXPECT_TRUE(IsURLBlocked("http://game", t, sites, 1, 9h + 30min));
    // Day 0 has no allowed slot, so the listed site is blocked.
    EXPECT_TRUE(IsURLBlocked("http://game", t, sites, 0, 9h + 15min));
    EXPECT_FALSE(IsURLBlocked("http://news", t, sites, 0, 9h + 15min));
    // A day outside the template counts as a blocked moment.
    EXPECT_TRUE(IsURLBlocked("http://game", t, sites, 7, 9h + 15min)); // no such day

    // In restrictive mode an unlisted site is blocked even in the allowed slot, while a listed one
    // stays open at a blocked time.
    t.SetTemplateType(TTimeTemplate::RestrictiveTemplate);
    EXPECT_TRUE(IsURLBlocked("http://news", t, sites, 1, 9h + 15min));
    EXPECT_FALSE(IsURLBlocked("http://game", t, sites, 0, 3h));
}

} // namespace horalis
