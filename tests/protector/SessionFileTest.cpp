/*
 * Tests the two session file parsers and the matcher that uses their output. Each parser turns a
 * browser's session file into SessionWindow entries: the URL and title of the selected tab's
 * selected entry, the tab count, and bounds where the file has them. SessionMatcher then pairs
 * desktop browser windows with those entries and applies a pair to a window. Chromium files are
 * built in memory by SnssWriter, and Firefox files are made with FirefoxSessionFile::Compress from
 * JSON text. Desktop and Session build the matcher's inputs.
 */
#include "protector/ChromiumSessionFile.h"
#include "protector/FirefoxSessionFile.h"
#include "protector/SessionMatcher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace horalis {
namespace {

// Builds a Chromium session file record by record.
class SnssWriter {
public:
    // The header is the four bytes "SNSS" followed by version 3 as a little-endian 32-bit integer.
    // The tests below show that other versions are refused.
    SnssWriter() {
        m_bytes = "SNSS";
        Int32(m_bytes, 3);
    }

    // A record is a little-endian 16-bit size, then the command byte, then the payload. The size
    // counts the command byte, so an 8-byte payload gives size 9, written as 09 00.
    SnssWriter& Record(std::uint8_t command, const std::string& payload) {
        const auto size = static_cast<std::uint16_t>(payload.size() + 1);
        m_bytes += static_cast<char>(size & 0xFF);
        m_bytes += static_cast<char>(size >> 8);
        m_bytes += static_cast<char>(command);
        m_bytes += payload;
        return *this;
    }
    SnssWriter& Ints(std::uint8_t command, std::initializer_list<std::int32_t> values) {
        std::string payload;
        for (const auto value : values)
            Int32(payload, value);
        return Record(command, payload);
    }
    SnssWriter& Navigation(std::int32_t tab, std::int32_t index, const std::string& url,
                           const std::u16string& title) {
        std::string pickle;
        Int32(pickle, tab);
        Int32(pickle, index);
        Int32(pickle, static_cast<std::int32_t>(url.size()));
        pickle += url;
        Pad(pickle);
        Int32(pickle, static_cast<std::int32_t>(title.size()));
        for (const char16_t unit : title) {
            pickle += static_cast<char>(unit & 0xFF);
            pickle += static_cast<char>(unit >> 8);
        }
        Pad(pickle);
        Int32(pickle, 0); // page state, empty
        std::string payload;
        Int32(payload, static_cast<std::int32_t>(pickle.size()));
        return Record(6, payload + pickle);
    }
    const std::string& Bytes() const { return m_bytes; }

private:
    // Casting to unsigned first makes negative values come out as their two's-complement bytes,
    // least significant first.
    static void Int32(std::string& out, std::int32_t value) {
        for (int i = 0; i < 4; ++i)
            out += static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
    }
    static void Pad(std::string& out) {
        while (out.size() % 4 != 0)
            out += '\0';
    }
    std::string m_bytes;
};

// These are the command numbers the tests emit. The navigation command 6 is written directly by
// Navigation.
enum : std::uint8_t {
    SetTabWindow = 0,
    SetTabIndexInWindow = 2,
    PrunedFromBack = 5,
    SetSelectedNavigationIndex = 7,
    SetSelectedTabInIndex = 8,
    SetWindowBounds3 = 14,
    TabClosed = 16,
    WindowClosed = 17,
    Pruned = 24,
};

// Window 100 selects tab index 0, which is tab 1, and tab 1 selects entry 1, so the result is
// "second". Its UTF-16 title must come back as UTF-8. Window 200 is closed and is left out of the
// result. In window 300 the selected entry 2 is pruned away, so the last remaining entry, "b", is
// used.
TEST(ChromiumSessionFileTest, SelectedTabAndNavigationOfEachOpenWindow) {
    SnssWriter file;
    file.Ints(SetTabWindow, {100, 1})
        .Ints(SetTabIndexInWindow, {1, 0})
        .Navigation(1, 0, "http://127.0.0.1/first", u"First")
        .Navigation(1, 1, "http://127.0.0.1/second", u"Zw\u00f6lf \u2014 Second")
        .Ints(SetSelectedNavigationIndex, {1, 1})
        .Ints(SetTabWindow, {100, 2})
        .Ints(SetTabIndexInWindow, {2, 1})
        .Navigation(2, 0, "http://127.0.0.1/other-tab", u"")
        .Ints(SetSelectedTabInIndex, {100, 0})
        .Ints(SetWindowBounds3, {100, 10, 20, 1050, 1004, 1})
        // A second window, later closed, and a third that stays.
        .Ints(SetTabWindow, {200, 3})
        .Navigation(3, 0, "http://127.0.0.1/gone", u"")
        .Ints(WindowClosed, {200, 0, 0})
        .Ints(SetTabWindow, {300, 4})
        .Ints(SetTabIndexInWindow, {4, 0})
        .Navigation(4, 0, "http://127.0.0.1/a", u"")
        .Navigation(4, 1, "http://127.0.0.1/b", u"")
        .Navigation(4, 2, "http://127.0.0.1/c", u"")
        .Ints(SetSelectedNavigationIndex, {4, 2})
        .Ints(PrunedFromBack, {4, 2}) // c is gone: the last one left counts
        .Ints(SetSelectedTabInIndex, {300, 0});
    std::vector<SessionWindow> windows;
    std::string error;
    ASSERT_TRUE(ChromiumSessionFile::Parse(file.Bytes(), windows, &error)) << error;
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].url, "http://127.0.0.1/second");
    EXPECT_EQ(windows[0].title, "Zw\xC3\xB6lf \xE2\x80\x94 Second");
    EXPECT_EQ(windows[0].tabCount, 2);
    EXPECT_TRUE(windows[0].hasBounds);
    EXPECT_EQ(windows[0].x, 10);
    EXPECT_EQ(windows[0].y, 20);
    EXPECT_EQ(windows[0].width, 1050);
    EXPECT_EQ(windows[0].height, 1004);
    EXPECT_EQ(windows[1].url, "http://127.0.0.1/b");
    EXPECT_FALSE(windows[1].hasBounds);
}

TEST(ChromiumSessionFileTest, SwitchingTabsAndClosingThem) {
    SnssWriter file;
    file.Ints(SetTabWindow, {7, 1})
        .Ints(SetTabIndexInWindow, {1, 0})
        .Navigation(1, 0, "http://127.0.0.1/left", u"")
        .Ints(SetTabWindow, {7, 2})
        .Ints(SetTabIndexInWindow, {2, 1})
        .Navigation(2, 0, "http://127.0.0.1/right", u"")
        .Ints(SetSelectedTabInIndex, {7, 1});
    std::vector<SessionWindow> windows;
    ASSERT_TRUE(ChromiumSessionFile::Parse(file.Bytes(), windows));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].url, "http://127.0.0.1/right");
    // The same buffer is extended and parsed again into the same vector. Getting one window with
    // one tab shows that Parse replaces the vector's contents rather than adding to them.
    file.Ints(TabClosed, {2, 0, 0}).Ints(SetSelectedTabInIndex, {7, 0});
    ASSERT_TRUE(ChromiumSessionFile::Parse(file.Bytes(), windows));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].url, "http://127.0.0.1/left");
    EXPECT_EQ(windows[0].tabCount, 1);
}

TEST(ChromiumSessionFileTest, PrunedNavigationsAreGoneAndLaterOnesMoveDown) {
    constexpr std::int32_t Last = std::numeric_limits<std::int32_t>::max();
    struct Case {
        const char* what;
        std::vector<std::pair<std::int32_t, std::string>> navigations;
        std::int32_t from;
        std::int32_t count;
        std::int32_t selected; // -1: none, the last one left counts
        std::string url;
    };
    // Pruned takes a tab, a start index and a count. For example, pruning 1 from index 1 of a, b,
    // c leaves a, c, and selection 1 then gives c. Pruning 5 from index 1 leaves only a, and with
    // no selection the last entry left, a, counts.
    const Case cases[] = {
        {"one from the middle", {{0, "a"}, {1, "b"}, {2, "c"}}, 1, 1, 1, "c"},
        {"two from the start", {{0, "a"}, {1, "b"}, {2, "c"}}, 0, 2, 0, "c"},
        {"none after the gap", {{0, "a"}, {1, "b"}, {2, "c"}}, 1, 5, -1, "a"},
        // The end of the gap lies past the 32-bit range: everything from
        // `from` on is gone, nothing moves down.
        {"a gap past the last index",
         {{0, "a"}, {Last - 1, "y"}, {Last, "z"}},
         Last - 1,
         10,
         -1,
         "a"},
        {"the largest count", {{0, "a"}, {5, "f"}, {Last, "z"}}, 1, Last, -1, "a"},
    };
    for (const auto& c : cases) {
        SnssWriter file;
        file.Ints(SetTabWindow, {7, 1});
        for (const auto& [index, url] : c.navigations)
            file.Navigation(1, index, "http://127.0.0.1/" + url, u"");
        file.Ints(Pruned, {1, c.from, c.count});
        if (c.selected >= 0)
            file.Ints(SetSelectedNavigationIndex, {1, c.selected});
        std::vector<SessionWindow> windows;
        ASSERT_TRUE(ChromiumSessionFile::Parse(file.Bytes(), windows)) << c.what;
        ASSERT_EQ(windows.size(), 1u) << c.what;
        EXPECT_EQ(windows[0].url, "http://127.0.0.1/" + c.url) << c.what;
    }
}

TEST(ChromiumSessionFileTest, DamagedFilesKeepWhatCameBeforeOrAreRefused) {
    SnssWriter file;
    file.Ints(SetTabWindow, {7, 1}).Navigation(1, 0, "http://127.0.0.1/kept", u"");
    std::string cut = file.Bytes();
    // The size bytes announce 64 bytes, but only the command and two payload bytes follow. Parsing
    // stops there and keeps the navigation read before.
    cut += std::string("\x40\x00\x06\x01\x02", 5); // a record announced but cut short
    std::vector<SessionWindow> windows;
    ASSERT_TRUE(ChromiumSessionFile::Parse(cut, windows));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].url, "http://127.0.0.1/kept");

    // A navigation whose URL length runs past its record is ignored.
    SnssWriter lying;
    // Command 6 with pickle size 8, tab 1 and index 0 announces a 1000-byte URL inside a 16-byte
    // record. The window is still reported, but with no URL.
    lying.Ints(SetTabWindow, {7, 1}).Ints(6, {8, 1, 0, 1000});
    ASSERT_TRUE(ChromiumSessionFile::Parse(lying.Bytes(), windows));
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].url, "");

    // The refused inputs are: empty, a magic without a version, a wrong magic, and a version other
    // than 3. Each must set an error and leave the vector empty.
    for (const std::string& bad :
         {std::string(""), std::string("SNSS"), std::string("XXXX\3\0\0\0", 8),
          std::string("SNSS\x63\0\0\0", 8)}) {
        std::string error;
        EXPECT_FALSE(ChromiumSessionFile::Parse(bad, windows, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(windows.empty());
    }
}

TEST(FirefoxSessionFileTest, SelectedTabAndEntryOfEachWindow) {
    // Both "selected" (tab) and "index" (entry) are 1-based. Window 1 selects tab 2, entry 2,
    // which gives b2. In window 2, selected 0 and index 7 are clamped onto its only tab and only
    // entry. Window 3 has no tabs and yields an empty URL. Windows under _closedWindows do not
    // appear in the result.
    const std::string json = R"({"version":["sessionrestore",1],"windows":[
        {"tabs":[{"entries":[{"url":"http://127.0.0.1/a","title":"A"}],"index":1},
                 {"entries":[{"url":"http://127.0.0.1/b1","title":"B1"},
                             {"url":"http://127.0.0.1/b2","title":"B \u2014 2"}],"index":2}],
         "selected":2,"screenX":4,"screenY":4,"width":1152,"height":921},
        {"tabs":[{"entries":[{"url":"about:blank"}],"index":7}],"selected":0},
        {"tabs":[]}],
        "_closedWindows":[{"tabs":[{"entries":[{"url":"http://127.0.0.1/closed"}],"index":1}]}]})";
    const auto file = FirefoxSessionFile::Compress(json);
    // A compressed file starts with the eight-byte magic "mozLz40" followed by a NUL.
    EXPECT_EQ(file.substr(0, 8), std::string("mozLz40\0", 8));
    std::vector<SessionWindow> windows;
    std::string error;
    ASSERT_TRUE(FirefoxSessionFile::Parse(file, windows, &error)) << error;
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0].url, "http://127.0.0.1/b2");
    EXPECT_EQ(windows[0].title, "B \xE2\x80\x94 2");
    EXPECT_EQ(windows[0].tabCount, 2);
    EXPECT_TRUE(windows[0].hasBounds);
    EXPECT_EQ(windows[0].x, 4);
    EXPECT_EQ(windows[0].width, 1152);
    EXPECT_EQ(windows[0].height, 921);
    // Indices outside their lists are clamped into them.
    EXPECT_EQ(windows[1].url, "about:blank");
    EXPECT_FALSE(windows[1].hasBounds);
    EXPECT_EQ(windows[2].url, "");
}

TEST(FirefoxSessionFileTest, NumbersOutsideTheIntRangeAreClampedIntoIt) {
    // The same number is the selected entry (1-based, clamped into the
    // list) and the window's left edge.
    constexpr int Lowest = std::numeric_limits<int>::min();
    constexpr int Highest = std::numeric_limits<int>::max();
    struct Case {
        const char* index;
        std::string url;
        int x;
    };
    // A fraction is truncated (2.9 gives 2), and values beyond int saturate at its limits. The
    // clamp into the entry list applies only to the URL: -1 picks entry a, but x stays -1.
    const Case cases[] = {
        {"2", "b", 2},
        {"2.9", "b", 2},
        {"-1", "a", -1},
        {"22E50", "c", Highest},
        {"-22E50", "a", Lowest},
        {"3000000000", "c", Highest},
        {"-3000000000", "a", Lowest},
        {"18446744073709551615", "c", Highest},
    };
    for (const auto& c : cases) {
        const std::string json = std::string(R"({"windows":[{"tabs":[{"entries":[)") +
                                 R"({"url":"a"},{"url":"b"},{"url":"c"}],"index":)" + c.index +
                                 R"(}],"screenX":)" + c.index + R"(,"width":10}]})";
        std::vector<SessionWindow> windows;
        std::string error;
        ASSERT_TRUE(FirefoxSessionFile::ParseJson(json, windows, &error)) << c.index << error;
        ASSERT_EQ(windows.size(), 1u) << c.index;
        EXPECT_EQ(windows[0].url, c.url) << c.index;
        EXPECT_EQ(windows[0].x, c.x) << c.index;
    }
}

TEST(FirefoxSessionFileTest, DamagedFilesAreRefused) {
    const auto good = FirefoxSessionFile::Compress(R"({"windows":[]})");
    std::string wrongSize = good;
    // Byte 8 is the first byte of the 32-bit decompressed size that follows the magic. Changing it
    // makes the announced size disagree with the data. Setting byte 11 announces a very large
    // size.
    wrongSize[8] = static_cast<char>(wrongSize[8] + 1);
    std::string huge = good;
    huge[11] = '\x7F';
    const std::string cases[] = {
        "",
        "mozLz40",
        std::string("mozLz41\0\0\0\0\0", 12),
        good.substr(0, good.size() - 2),
        wrongSize,
        huge,
        FirefoxSessionFile::Compress("{not json"),
        FirefoxSessionFile::Compress("[1,2]"),
    };
    for (const auto& bytes : cases) {
        // The vector starts non-empty so that each case shows a failed parse clears it.
        std::vector<SessionWindow> windows{SessionWindow{}};
        std::string error;
        EXPECT_FALSE(FirefoxSessionFile::Parse(bytes, windows, &error)) << bytes.size();
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(windows.empty());
    }
}

BrowserWindow Desktop(std::string title, int x, int y, int width, int height) {
    BrowserWindow window;
    window.pageTitle = std::move(title);
    window.window.x = x;
    window.window.y = y;
    window.window.width = width;
    window.window.height = height;
    return window;
}

SessionWindow Session(std::string title, bool hasBounds, int x, int y, int width, int height) {
    SessionWindow window;
    window.title = std::move(title);
    // The URL is derived from the title, so a resolved window's address shows which session entry
    // was applied.
    window.url = "http://127.0.0.1/" + window.title;
    window.hasBounds = hasBounds;
    window.x = x;
    window.y = y;
    window.width = width;
    window.height = height;
    return window;
}

TEST(SessionMatcherTest, PairsWindowsOnlyWithoutDoubt) {
    struct Case {
        const char* what;
        std::vector<BrowserWindow> desktop;
        std::vector<SessionWindow> session;
        std::vector<int> pairs;
    };
    // Pair returns, for each desktop window in order, the index of its session window or -1.
    // Matching uses the title first, then exact bounds, then size, and finally elimination when
    // one of each is left. When sizes tie, nothing is guessed. In the case with two desktop
    // windows and a single entry without bounds, neither is paired.
    const Case cases[] = {
        {"by title, whatever the bounds",
         {Desktop("A", 0, 0, 100, 100), Desktop("B", 0, 0, 100, 100)},
         {Session("B", true, 5, 5, 50, 50), Session("A", true, 5, 5, 50, 50)},
         {1, 0}},
        {"by exact bounds",
         {Desktop("x", 10, 10, 1050, 1004), Desktop("y", 20, 20, 1050, 1004)},
         {Session("", true, 20, 20, 1050, 1004), Session("", true, 10, 10, 1050, 1004)},
         {1, 0}},
        {"by size when positions differ",
         {Desktop("x", 0, 0, 1152, 921), Desktop("y", 0, 0, 800, 600)},
         {Session("", true, 4, 4, 800, 600), Session("", true, 4, 4, 1152, 921)},
         {1, 0}},
        {"the last one by elimination",
         {Desktop("x", 10, 10, 1050, 1004), Desktop("y", 20, 20, 1050, 1004)},
         {Session("", true, 10, 10, 1050, 1004), Session("", false, 0, 0, 0, 0)},
         {0, 1}},
        {"one of each", {Desktop("x", 1, 2, 3, 4)}, {Session("", false, 0, 0, 0, 0)}, {0}},
        {"same size twice: no guess",
         {Desktop("x", 0, 0, 800, 600), Desktop("y", 0, 0, 800, 600)},
         {Session("", true, 4, 4, 800, 600), Session("", true, 9, 9, 800, 600)},
         {-1, -1}},
        {"more windows than the file knows (a private one)",
         {Desktop("x", 0, 0, 800, 600), Desktop("y", 0, 0, 700, 600)},
         {Session("", false, 0, 0, 0, 0)},
         {-1, -1}},
        {"no session windows", {Desktop("x", 0, 0, 800, 600)}, {}, {-1}},
    };
    for (const auto& c : cases) {
        std::vector<const BrowserWindow*> desktop;
        for (const auto& window : c.desktop)
            desktop.push_back(&window);
        EXPECT_EQ(SessionMatcher::Pair(desktop, c.session), c.pairs) << c.what;
    }
}

TEST(SessionMatcherTest, AFileOlderThanTheWindowLeavesItPending) {
    // The page title differs from the file's title, so the file is taken to predate the window.
    // The window stays pending and unresolved.
    auto window = Desktop("New Page", 0, 0, 1, 1);
    SessionMatcher::Apply(window, Session("Old Page", false, 0, 0, 0, 0), "reader");
    EXPECT_TRUE(window.pending);
    EXPECT_FALSE(window.resolved);

    auto fresh = Desktop("Same", 0, 0, 1, 1);
    SessionMatcher::Apply(fresh, Session("Same", false, 0, 0, 0, 0), "reader");
    EXPECT_TRUE(fresh.resolved);
    EXPECT_EQ(fresh.address, "http://127.0.0.1/Same");
    EXPECT_EQ(fresh.source, "reader");

    // Without a title in the file (Chromium while running) the URL counts.
    auto untitled = Desktop("Whatever", 0, 0, 1, 1);
    SessionMatcher::Apply(untitled, Session("", false, 0, 0, 0, 0), "reader");
    EXPECT_TRUE(untitled.resolved);
}

} // namespace
} // namespace horalis
