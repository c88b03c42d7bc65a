/*
 * Tests Tr, which passes a text through an installed lookup function, and FormatText, which fills
 * the {n} placeholders. TearDown installs nullptr so a lookup set by one test never reaches the
 * next. Tr keeps the text as written when no lookup is set, when the lookup returns null, and when
 * the text is empty or null.
 */
#include "core/Translation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace horalis {
namespace {

// A lookup that knows one text; undone at the end of each test.
const char* GermanLookup(const char* msgid) {
    if (std::strcmp(msgid, "service {1} started") == 0)
        return "Dienst {1} gestartet";
    return msgid;
}

class TranslationTest : public ::testing::Test {
protected:
    // Without this reset the lambdas and GermanLookup would stay installed for later tests.
    void TearDown() override { SetTextLookup(nullptr); }
};

TEST_F(TranslationTest, WithoutLookupTextsStayAsWritten) {
    EXPECT_STREQ(Tr("service {1} started"), "service {1} started");
}

TEST_F(TranslationTest, LookupTranslatesKnownTextsOnly) {
    SetTextLookup(&GermanLookup);
    EXPECT_STREQ(Tr("service {1} started"), "Dienst {1} gestartet");
    EXPECT_STREQ(Tr("3 running"), "3 running");
}

TEST_F(TranslationTest, EmptyTextIsNeverLookedUp) {
    // gettext("") would be the catalogue's header.
    SetTextLookup([](const char*) { return "Project-Id-Version: x"; });
    EXPECT_STREQ(Tr(""), "");
    EXPECT_EQ(Tr(nullptr), nullptr);
}

TEST_F(TranslationTest, NullFromLookupGivesTheText) {
    SetTextLookup([](const char*) -> const char* { return nullptr; });
    EXPECT_STREQ(Tr("3 running"), "3 running");
}

TEST_F(TranslationTest, MarkIsTheText) {
    constexpr const char* marked = TrMark("4 starting");
    EXPECT_STREQ(marked, "4 starting");
}

TEST(FormatTextTest, PlaceholdersTakeTheirValuesInAnyOrder) {
    // Placeholders count from 1, so {1} takes the first value.
    EXPECT_EQ(FormatText("{1} {2}: no such file", {"--config", "/x.INI"}),
              "--config /x.INI: no such file");
    EXPECT_EQ(FormatText("{2} vor {1}", {"a", "b"}), "b vor a");
    EXPECT_EQ(FormatText("{1}{1}", {"ab"}), "abab");
}

TEST(FormatTextTest, ValuesAreNotReadAgain) {
    // A value containing "{2}" is inserted as is and is not scanned for placeholders again.
    EXPECT_EQ(FormatText("{1} and {2}", {"{2}", "x"}), "{2} and x");
}

TEST(FormatTextTest, OtherBracesStay) {
    // "{{" gives one literal brace, so the "1}}" after it is plain text; {3} has no value, {x} is
    // not a number, and a lone "{" stays.
    EXPECT_EQ(FormatText("{{1}} {3} {x} {", {"a"}), "{1}} {3} {x} {");
    EXPECT_EQ(FormatText("", {"a"}), "");
    // With no values, {1} has nothing to take and stays as written.
    EXPECT_EQ(FormatText("{1}", {}), "{1}");
}

} // namespace
} // namespace horalis
