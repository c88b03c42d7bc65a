// Which template a session gets while the server gives none.
#include "client/OfflineProtection.h"
#include "core/ByteStream.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {
using Source = OfflineTemplate::Source;
using Kind = TemplateCache::Kind;

// Saves a template carrying only a name and revision 3, so each expected reason below can end in
// "Revision: 3"; the cache is filled with these streams rather than with template objects.
std::string StreamOf(const std::string& name) {
    TTimeTemplate tmpl;
    tmpl.SetTemplateName(name);
    tmpl.SetRevision(3);
    std::string stream;
    ByteWriter writer(stream);
    tmpl.SaveToStream(writer);
    return stream;
}

TEST(OfflineProtectionTest, TheUsersTemplateThenThePCsThenThePolicy) {
    struct Case {
        OfflinePolicy policy;
        bool userKept;
        bool pcKept;
        Source source;
        const char* name; // of the template chosen
        const char* reason;
    };
    // Under Cached and Block the user's kept template wins over the PC's. With neither kept,
    // Cached gives Source::None, while Block gives a named blocking template. Open gives no
    // template even when both are kept.
    const Case cases[] = {
        {OfflinePolicy::Cached, true, true, Source::UserCache, "Pupils",
         "Offline: protecting with the last user template of \"alice\": Pupils Revision: 3"},
        {OfflinePolicy::Cached, false, true, Source::PCCache, "Library",
         "Offline: no template kept for \"alice\"; protecting with the last PC template: "
         "Library Revision: 3"},
        {OfflinePolicy::Cached, false, false, Source::None, "",
         "Offline: no template kept for \"alice\" or this PC; no protection"},
        {OfflinePolicy::Block, true, false, Source::UserCache, "Pupils", "Pupils Revision: 3"},
        {OfflinePolicy::Block, false, true, Source::PCCache, "Library", "Library Revision: 3"},
        {OfflinePolicy::Block, false, false, Source::Blocking,
         "No browsing until the server answers", "(OfflinePolicy block)"},
        {OfflinePolicy::Open, true, true, Source::None, "", "(OfflinePolicy open)"},
    };
    // Each case gets a fresh folder, so entries stored by an earlier case cannot decide a later
    // one.
    for (const auto& c : cases) {
        test::TempFolder temp("horalis-offline");
        TemplateCache cache(temp.File("Cache"));
        ASSERT_TRUE(cache.Prepare(nullptr));
        if (c.userKept) {
            ASSERT_TRUE(cache.Store(Kind::User, "alice", StreamOf("Pupils"), nullptr));
        }
        if (c.pcKept) {
            ASSERT_TRUE(cache.Store(Kind::PC, "pc1.example.test", StreamOf("Library"), nullptr));
        }
        // Another user's template is never taken.
        ASSERT_TRUE(cache.Store(Kind::User, "bob", StreamOf("Bob's"), nullptr));

        // "alice" and "pc1.example.test" are the names stored above; bob's entry is present in
        // every case and must never be chosen for alice.
        const auto chosen = ChooseOfflineTemplate(cache, c.policy, "alice", "pc1.example.test");
        const std::string what = chosen.reason;
        EXPECT_EQ(chosen.source, c.source) << what;
        // The reason is only required to contain the expected text, so wording around it may
        // change without failing the test.
        EXPECT_NE(chosen.reason.find(c.reason), std::string::npos) << what;
        // With Source::None no template is chosen, so there is no name to check.
        if (c.source != Source::None) {
            EXPECT_EQ(chosen.tmpl.TemplateName(), c.name) << what;
        }
    }
}

TEST(OfflineProtectionTest, PolicyNamesAreReadInAnyCase) {
    const std::pair<const char*, OfflinePolicy> known[] = {
        {"cached", OfflinePolicy::Cached}, {"OPEN", OfflinePolicy::Open},
        {"Block", OfflinePolicy::Block}};
    for (const auto& [text, expected] : known) {
        // The start value is reset on each pass; for "cached" it already equals the expected
        // result, so that row checks only that parsing succeeds.
        OfflinePolicy policy = OfflinePolicy::Cached;
        EXPECT_TRUE(ClientSettings::ParseOfflinePolicy(text, policy)) << text;
        EXPECT_EQ(policy, expected) << text;
    }
    OfflinePolicy policy = OfflinePolicy::Block;
    // Unknown names and the empty string are refused.
    EXPECT_FALSE(ClientSettings::ParseOfflinePolicy("closed", policy));
    EXPECT_FALSE(ClientSettings::ParseOfflinePolicy("", policy));
}

} // namespace
} // namespace horalis
