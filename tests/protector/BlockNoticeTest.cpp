/*
 * Tests three parts of BlockNotice. HostOf reduces an address to its host. Text words the message
 * for a blocked site and says when it is next allowed. Closed shows that message through a
 * notification service and logs it. A recording service shares its State with the test, so the
 * test can read what was shown, and set whether a service is available, after ownership has passed
 * to the notice. Closed is tested for its limit of one notice per site a minute, for retrying when
 * no service is there, and for cutting a long title without splitting a character.
 */
#include "protector/BlockNotice.h"

#include "protector/RecordingNotifications.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {

using namespace std::chrono;

constexpr int Wednesday = 3;
constexpr int Thursday = 4;
// Separator between the blocked part of a notice and its allowed-again part.
const std::string Dash = " \xE2\x80\x94 ";

TEST(BlockNoticeHostTest, HostOfAnAddress) {
    // Hosts come out lower-case, without port or user info, and bracketed addresses keep their
    // brackets. Anything without a scheme and a host gives an empty host, including a local file
    // and text with a space before the scheme mark.
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.com/a/b?c#d", "example.com"},
        {"http://Example.COM:8080/x", "example.com"},
        {"https://user:pw@example.com/", "example.com"},
        {"http://127.0.0.1:18450/alpha.html", "127.0.0.1"},
        {"http://[::1]:8080/x", "[::1]"},
        {"https://example.com", "example.com"},
        {"file:///home/u/a.html", ""},
        {"about:blank", ""},
        {"Alpha Page Title", ""},
        {"not a scheme://example.com/", ""},
        {"", ""},
    };
    for (const auto& [address, host] : cases)
        EXPECT_EQ(BlockNotice::HostOf(address), host) << address;
}

class BlockNoticeTest : public ::testing::Test {
protected:
    // Name and site shared by every test; the day segments are set in each test.
    BlockNoticeTest() {
        m_template.SetTemplateName("Pupils");
        m_template.URLs() = {"example"};
    }

    // Text for example.com at the given weekday and time of day, with the moment's third field
    // left empty.
    std::string Text(int weekday, seconds timeOfDay) {
        return BlockNotice::Text("example.com", m_template,
                                 platform::LocalMoment{weekday, timeOfDay, ""});
    }

    TTimeTemplate m_template; // every segment blocked
};

TEST_F(BlockNoticeTest, SaysWhenTheSiteIsAllowedAgain) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> allowed; // weekday, segment of 30 minutes
        int weekday;
        seconds timeOfDay;
        std::string text;
    };
    // Segment n starts at n times 30 minutes, so 30 is 15:00, 21 is 10:30, 16 is 08:00 and 2 is
    // 01:00. A time later the same day is given without a weekday. Another day is named, and so is
    // the same weekday a week on when its allowed segment has already passed. With nothing
    // allowed, the notice stops after the template name.
    const Case cases[] = {
        {"later today",
         {{Wednesday, 30}, {Wednesday, 31}},
         Wednesday,
         hours(10) + minutes(7),
         "example.com is blocked now (template Pupils)" + Dash + "allowed again at 15:00"},
        {"the next segment",
         {{Wednesday, 21}},
         Wednesday,
         hours(10) + minutes(29) + seconds(59),
         "example.com is blocked now (template Pupils)" + Dash + "allowed again at 10:30"},
        {"another day",
         {{Thursday, 16}},
         Wednesday,
         hours(22),
         "example.com is blocked now (template Pupils)" + Dash +
             "allowed again on Thursday at 08:00"},
        {"today a week on",
         {{Wednesday, 2}},
         Wednesday,
         hours(10),
         "example.com is blocked now (template Pupils)" + Dash +
             "allowed again on Wednesday at 01:00"},
        {"never within the week",
         {},
         Wednesday,
         hours(10),
         "example.com is blocked now (template Pupils)"},
        // The segment under way does not count: it is blocked or the
        // window would not have closed.
        {"only the segment under way",
         {{Wednesday, 20}},
         Wednesday,
         hours(10) + minutes(5),
         "example.com is blocked now (template Pupils)" + Dash +
             "allowed again on Wednesday at 10:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture's template is reused across rows, so every day is cleared before this row's
        // allowed segments are set.
        for (int day = 0; day < TTimeTemplate::DayCount; ++day)
            m_template.Days(day)->ClearAll();
        for (const auto& [day, segment] : c.allowed)
            m_template.Days(day)->SetAllowed(segment, true);
        EXPECT_EQ(Text(c.weekday, c.timeOfDay), c.text);
    }
}

// A restrictive template gets other wording, and no allowed-again time, even though segment 30 is
// allowed.
TEST_F(BlockNoticeTest, RestrictiveTemplateNamesTheAllowedList) {
    m_template.SetTemplateType(TTimeTemplate::RestrictiveTemplate);
    m_template.Days(Wednesday)->SetAllowed(30, true);
    EXPECT_EQ(Text(Wednesday, hours(10)),
              "example.com is not on the allowed list (template Pupils)");
}

TEST_F(BlockNoticeTest, AtMostOneNotificationPerSiteAMinute) {
    // The test keeps a share of the State so it can read what was shown and switch availability
    // after the service is handed over.
    auto state = std::make_shared<test::RecordingNotifications::State>();
    BlockNotice notice(std::make_unique<test::RecordingNotifications>(state));
    std::vector<std::string> lines;
    std::vector<std::string> verbose;
    const auto start = steady_clock::now();
    auto closed = [&](const std::string& site, seconds after) {
        // Every call uses the same local moment; only the site and the steady time, start plus
        // after, change.
        notice.Closed(
            site, m_template, platform::LocalMoment{Wednesday, hours(10), ""}, start + after,
            [&](const std::string& line) { lines.push_back(line); },
            [&](const std::string& line) { verbose.push_back(line); });
    };
    closed("example.com", seconds(0));
    closed("example.com", seconds(30)); // again within the minute: not shown
    closed("other.org", seconds(31));   // another site: shown
    // While no service is available the attempt does not count as shown, so third.net one second
    // later is shown at once.
    state->available = false;
    closed("third.net", seconds(32)); // not shown: tried again next time
    state->available = true;
    closed("third.net", seconds(33));
    closed("example.com", seconds(61)); // a minute on: shown again
    const std::string body = " | Its window was closed.";
    const std::string suffix = " is blocked now (template Pupils)";
    // Four notices: the repeat at 30 seconds and the attempt without a service are absent. Each
    // entry is the notice text followed by the body after a bar.
    EXPECT_EQ(state->shown, (std::vector<std::string>{
                                "example.com" + suffix + body, "other.org" + suffix + body,
                                "third.net" + suffix + body, "example.com" + suffix + body}));
    // The log line repeats the notice text without the body.
    EXPECT_EQ(lines.front(), "Told the user: example.com" + suffix);
    // The missing service is reported once, and on the verbose log only.
    EXPECT_EQ(verbose, std::vector<std::string>{"No notice shown: no service"});
}

TEST_F(BlockNoticeTest, ALongTitleIsCutWhereACharacterEnds) {
    auto state = std::make_shared<test::RecordingNotifications::State>();
    BlockNotice notice(std::make_unique<test::RecordingNotifications>(state));
    // Seventy-nine letters, then the appended bytes that the cut must not split.
    std::string title(79, 'a');
    title += "\xC3\xA9\xC3\xA9 and more";
    // Empty log callbacks; only the shown notice is checked.
    notice.Closed(title, m_template, platform::LocalMoment{Wednesday, hours(10), ""},
                  steady_clock::now(), {}, {});
    ASSERT_EQ(state->shown.size(), 1u);
    // rfind from position 0 tests for a prefix: the 79 letters, then the marker bytes, with none
    // of the appended bytes kept.
    EXPECT_EQ(state->shown[0].rfind(std::string(79, 'a') + "\xE2\x80\xA6 is blocked now", 0), 0u)
        << state->shown[0];
}

} // namespace
} // namespace horalis
