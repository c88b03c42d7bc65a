/*
 * Tests the week template: its defaults, its binary stream, the loader's handling of old, broken
 * and hostile input, and saving to and loading from files. The Bytes encoder builds expected
 * streams by hand. A stream is a 20-byte header followed by tagged sections: 3 for info, 0 for
 * sites and 1 for the grid. The grid holds seven window blocks of 24 header bytes plus one byte
 * per segment. Every week pattern allows, on day d, only the segments i with i % 7 == d, so a
 * swapped day or a shifted segment fails the checks. Save and Load run a template through
 * ByteWriter and ByteReader over a std::string.
 */
#include "core/TimeTemplate.h"
#include "core/ByteStream.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace horalis {
namespace fs = std::filesystem;
namespace {

// An encoder written by hand from the format description, independent of
// the code under test.
struct Bytes {
    std::string data;
    // Writes the two's complement bits low byte first, so 258 becomes 02 01 00 00 and -1 becomes
    // four 0xFF bytes.
    Bytes& Int(std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        for (int i = 0; i < 4; ++i)
            data.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& Byte(std::uint8_t value) {
        data.push_back(static_cast<char>(value));
        return *this;
    }
    // The prefix counts bytes, not characters, and no terminator follows, so "abc" takes 4 + 3 = 7
    // bytes.
    Bytes& Str(const std::string& text) {
        Int(static_cast<std::int32_t>(text.size()));
        data += text;
        return *this;
    }
    Bytes& Raw(const std::string& raw) {
        data += raw;
        return *this;
    }
    // Five words, 20 bytes: signature pair, version, then the signature pair again; the tests
    // change single words to break one check at a time.
    Bytes& Header(std::int32_t version = 2, std::int32_t s1 = 55, std::int32_t s2 = 73) {
        return Int(s1).Int(s2).Int(version).Int(s1).Int(s2);
    }
    // With "Week" and "School" this is 1 + 4 + (4 + 4) + (4 + 6) = 23 bytes.
    Bytes& Info(std::int32_t revision, const std::string& name, const std::string& desc) {
        return Byte(3).Int(revision).Str(name).Str(desc);
    }
    // Version-2 layout: tag, template type byte, entry count, then the entries.
    Bytes& Sites(std::uint8_t type, const std::vector<std::string>& urls) {
        Byte(0).Byte(type).Int(static_cast<std::int32_t>(urls.size()));
        for (const auto& url : urls)
            Str(url);
        return *this;
    }
    // Version-1 layout: the same as Sites but without the type byte.
    Bytes& SitesV1(const std::vector<std::string>& urls) {
        Byte(0).Int(static_cast<std::int32_t>(urls.size()));
        for (const auto& url : urls)
            Str(url);
        return *this;
    }
    // A block has a 24-byte header of signature 76/81, version, repeated signature and minutes;
    // the segment bytes are appended unchecked, so a caller can give a count that does not match
    // the minutes.
    Bytes& Window(std::int32_t minutes, const std::string& segments, std::int32_t version = 1) {
        return Int(76).Int(81).Int(version).Int(76).Int(81).Int(minutes).Raw(segments);
    }
    // The grid's minutes come once after the tag and again inside each day's block; one block per
    // entry in days, normally seven.
    Bytes& Grid(std::int32_t minutes, const std::vector<std::string>& days) {
        Byte(1).Int(minutes);
        for (const auto& day : days)
            Window(minutes, day);
        return *this;
    }
};

// Day d allows the segments i with i % 7 == d.
std::string DaySegments(int day, int count = 48) {
    std::string segments;
    // With the default 48 segments, day 0 allows 0, 7, ..., 42 (seven segments) and day 6 allows
    // 6, 13, ..., 41 (six segments).
    for (int i = 0; i < count; ++i)
        segments.push_back(static_cast<char>(i % 7 == day ? 1 : 0));
    return segments;
}

std::vector<std::string> Week(int count = 48) {
    std::vector<std::string> days;
    for (int d = 0; d < 7; ++d)
        days.push_back(DaySegments(d, count));
    return days;
}

// ASSERT_EQ inside a void helper returns only from the helper, so a wrong count skips that week's
// segment checks while the test goes on.
void ExpectWeek(const TTimeTemplate& t, int count = 48) {
    for (int d = 0; d < 7; ++d) {
        ASSERT_EQ(t.Days(d)->SegmentCount(), count);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(t.Days(d)->IsAllowed(i), i % 7 == d) << d << "/" << i;
    }
}

void ExpectAllBlocked(const TTimeTemplate& t) {
    // Each day is checked up to its own count, so this holds for any segment length, including a
    // day of zero segments.
    for (int d = 0; d < 7; ++d)
        for (int i = 0; i < t.Days(d)->SegmentCount(); ++i)
            EXPECT_FALSE(t.Days(d)->IsAllowed(i)) << d << "/" << i;
}

// Saving is expected to succeed; the helper records a failure instead of returning it so callers
// can use the bytes inline.
std::string Save(const TTimeTemplate& t) {
    std::string bytes;
    ByteWriter writer(bytes);
    EXPECT_TRUE(t.SaveToStream(writer));
    return bytes;
}

bool Load(TTimeTemplate& t, const std::string& bytes) {
    ByteReader reader(bytes);
    return t.LoadFromStream(reader);
}

// A template with something in every field.
TTimeTemplate Filled() {
    TTimeTemplate t;
    t.SetTemplateName("Week");
    t.SetTemplateDesc("School");
    t.SetRevision(12);
    // This type is written as type byte 1, as the expected stream in the byte-exact test shows.
    t.SetTemplateType(TTimeTemplate::RestrictiveTemplate);
    t.URLs() = {"abc", "de"};
    for (int d = 0; d < 7; ++d)
        for (int i = 0; i < 48; ++i)
            t.Days(d)->SetAllowed(i, i % 7 == d);
    return t;
}

} // namespace

TEST(TimeTemplateTest, NewTemplateDefaults) {
    TTimeTemplate t;
    // -1 means no stream has been loaded yet; TemplateID also starts at -1.
    EXPECT_EQ(t.StreamVersion(), -1);
    EXPECT_EQ(t.TemplateType(), 0);
    EXPECT_TRUE(t.URLs().empty());
    EXPECT_EQ(t.Revision(), 0);
    EXPECT_EQ(t.TemplateID(), -1);
    EXPECT_FALSE(t.Modified());
    EXPECT_EQ(t.SegmentMinutes(), 30);
    for (int d = 0; d < 7; ++d)
        ASSERT_NE(t.Days(d), nullptr);
    // Day indices outside 0..6 give nullptr rather than a window.
    EXPECT_EQ(t.Days(-1), nullptr);
    EXPECT_EQ(t.Days(7), nullptr);
    ExpectAllBlocked(t);
}

TEST(TimeTemplateTest, StreamIsByteExactAndHasTheDocumentedSize) {
    const TTimeTemplate t = Filled();
    const std::string bytes = Save(t);
    const std::string expected =
        Bytes().Header().Info(12, "Week", "School").Sites(1, {"abc", "de"}).Grid(30, Week()).data;
    EXPECT_EQ(bytes, expected);

    // n and d are the lengths of "Week" and "School"; sites are two entries of a 4-byte length
    // plus 3 and 2 bytes.
    const std::size_t n = 4, d = 6;
    const std::size_t sites = (4 + 3) + (4 + 2);
    // 20 + 23 + 19 + (5 + 7 * 72) = 571 bytes, where 72 = 24 header bytes + 48 segment bytes.
    EXPECT_EQ(bytes.size(), 20 + (1 + 4 + 4 + n + 4 + d) + (1 + 1 + 4 + sites) + (1 + 4 + 7 * 72));
    // Spot checks at fixed offsets: version word and the three tags.
    EXPECT_EQ(bytes[8], 2);
    // Offset 20 is the first byte after the header, so the info tag comes first.
    EXPECT_EQ(bytes[20], 3);
    // 20 + 23 = 43, where the sites tag follows the info section.
    EXPECT_EQ(bytes[20 + 1 + 4 + 4 + n + 4 + d], 0);
    // 43 + 19 = 62, where the grid tag follows the sites section.
    EXPECT_EQ(bytes[20 + 1 + 4 + 4 + n + 4 + d + 1 + 1 + 4 + sites], 1);
}

TEST(TimeTemplateTest, FreshTemplateRoundTrips) {
    const std::string bytes = Save(TTimeTemplate());
    // Empty info is 1 + 4 + 4 + 4 = 13 bytes and no sites is 1 + 1 + 4 = 6, giving 548 in all.
    EXPECT_EQ(bytes.size(), 20u + 13u + 6u + 509u);
    TTimeTemplate t;
    // The type is set before loading so that the 0 checked below can only come from the stream.
    t.SetTemplateType(1);
    ASSERT_TRUE(Load(t, bytes));
    EXPECT_EQ(t.StreamVersion(), 2);
    EXPECT_EQ(t.TemplateType(), 0);
    EXPECT_TRUE(t.URLs().empty());
    EXPECT_EQ(t.Revision(), 0);
    EXPECT_EQ(t.TemplateName(), "");
    EXPECT_EQ(t.TemplateDesc(), "");
    EXPECT_EQ(t.SegmentMinutes(), 30);
    ExpectAllBlocked(t);
}

TEST(TimeTemplateTest, FilledTemplateRoundTrips) {
    TTimeTemplate source = Filled();
    // The change to 15 minutes clears Filled's pattern and gives 96 segments, so index 95 exists
    // only after it; the two calls must stay in this order.
    source.SetSegmentMinutes(15);
    source.Days(6)->SetAllowed(95, true);
    TTimeTemplate t;
    ASSERT_TRUE(Load(t, Save(source)));
    EXPECT_EQ(t.TemplateName(), "Week");
    EXPECT_EQ(t.TemplateDesc(), "School");
    EXPECT_EQ(t.Revision(), 12);
    EXPECT_EQ(t.TemplateType(), 1);
    EXPECT_EQ(t.URLs(), (std::vector<std::string>{"abc", "de"}));
    EXPECT_EQ(t.SegmentMinutes(), 15);
    EXPECT_TRUE(t.Days(6)->IsAllowed(95));
    // Comparing the whole saved streams catches any field that the checks above miss.
    EXPECT_EQ(Save(t), Save(source));
}

TEST(TimeTemplateTest, NonAsciiSitesRoundTripByteForByte) {
    TTimeTemplate source;
    // The explicit length keeps the embedded NUL; length-prefixed strings carry such bytes through
    // unchanged.
    const std::vector<std::string> urls = {"caf\xc3\xa9.example", "\xff\xfe\x80 raw",
                                           std::string("nul\0inside", 10), ""};
    source.URLs() = urls;
    source.SetTemplateName("\xe6\x97\xa5\xe6\x9c\xac");
    TTimeTemplate t;
    ASSERT_TRUE(Load(t, Save(source)));
    EXPECT_EQ(t.URLs(), urls);
    EXPECT_EQ(t.TemplateName(), "\xe6\x97\xa5\xe6\x9c\xac");
}

TEST(TimeTemplateTest, VersionOneStreamHasNoTypeByte) {
    // Each of these versions is read with the version-1 layout: no type byte, and here the
    // sections come in a different order.
    for (const int version : {1, 0, -7}) {
        const std::string bytes =
            Bytes().Header(version).SitesV1({"a", "b"}).Grid(30, Week()).Info(4, "old", "x").data;
        TTimeTemplate t;
        t.SetTemplateType(1);
        ASSERT_TRUE(Load(t, bytes)) << version;
        EXPECT_EQ(t.StreamVersion(), version);
        EXPECT_EQ(t.TemplateType(), 0);
        EXPECT_EQ(t.URLs(), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(t.TemplateName(), "old");
        ExpectWeek(t);
    }
}

// A header with no sections is a complete stream, and the template comes out with no sites and
// every segment blocked.
TEST(TimeTemplateTest, HeaderOnlyStreamGivesAnEmptyBlockedTemplate) {
    TTimeTemplate t;
    ASSERT_TRUE(Load(t, Bytes().Header().data));
    EXPECT_EQ(t.StreamVersion(), 2);
    EXPECT_TRUE(t.URLs().empty());
    ExpectAllBlocked(t);
}

TEST(TimeTemplateTest, RejectedHeaderLeavesACleanedTemplate) {
    struct Case {
        Bytes bytes;
        std::int32_t streamVersion;
    };
    // The first three break a signature word, which leaves StreamVersion at -1; the last two pass
    // the signatures but carry an unsupported version.
    const std::vector<Case> cases = {
        {Bytes().Header(2, 56, 73), -1},
        {Bytes().Int(55).Int(73).Int(2).Int(55).Int(74), -1},
        {Bytes().Int(55).Int(73).Int(2).Int(54).Int(73), -1},
        {Bytes().Header(3), 3}, // the version is kept even when rejected
        {Bytes().Header(INT_MAX), INT_MAX},
    };
    for (const auto& c : cases) {
        TTimeTemplate t = Filled();
        // A valid stream follows the bad header, so the checks show that loading stops at the
        // header and clears the template Filled had set up.
        EXPECT_FALSE(Load(t, c.bytes.data + Save(Filled())));
        EXPECT_EQ(t.StreamVersion(), c.streamVersion);
        EXPECT_TRUE(t.URLs().empty());
        ExpectAllBlocked(t);
        EXPECT_FALSE(t.LastError().empty());
    }
}

TEST(TimeTemplateTest, UnknownTagKeepsTheSectionsBeforeIt) {
    const std::string bytes =
        Bytes().Header().Info(5, "kept", "d").Sites(0, {"x"}).Byte(2).Grid(30, Week()).data;
    TTimeTemplate t;
    EXPECT_FALSE(Load(t, bytes));
    EXPECT_EQ(t.TemplateName(), "kept");
    EXPECT_EQ(t.Revision(), 5);
    EXPECT_EQ(t.URLs(), std::vector<std::string>{"x"});
    ExpectAllBlocked(t); // the grid came after the bad tag
    EXPECT_NE(t.LastError().find("tag 2"), std::string::npos) << t.LastError();
}

TEST(TimeTemplateTest, BadWindowBlockStaysBlockedAndTheNextIsRead) {
    auto days = Week();
    Bytes bytes;
    bytes.Header().Byte(1).Int(30);
    for (int d = 0; d < 7; ++d) {
        if (d == 1)
            bytes.Int(76).Int(81).Int(2).Int(76).Int(81); // Monday: version 2, header only
        else if (d == 3)
            bytes.Int(1).Int(2).Int(3).Int(4).Int(5); // Wednesday: garbage header
        else
            bytes.Window(30, days[static_cast<std::size_t>(d)]);
    }
    bytes.Info(1, "after", "");
    TTimeTemplate t;
    // Bad window blocks do not fail the load; only those two days stay blocked.
    ASSERT_TRUE(Load(t, bytes.data));
    EXPECT_EQ(t.TemplateName(), "after");
    for (int d = 0; d < 7; ++d)
        for (int i = 0; i < 48; ++i)
            EXPECT_EQ(t.Days(d)->IsAllowed(i), d != 1 && d != 3 && i % 7 == d) << d << "/" << i;
}

// Sites sections append their entries while a later info section replaces the earlier one; the
// type comes from the last Sites, 0.
TEST(TimeTemplateTest, SectionsMayRepeatInAnyOrder) {
    const std::string bytes = Bytes()
                                  .Header()
                                  .Grid(30, Week())
                                  .Sites(1, {"a", "A"})
                                  .Info(1, "first", "one")
                                  .Sites(0, {"b"})
                                  .Info(2, "second", "two")
                                  .data;
    TTimeTemplate t;
    ASSERT_TRUE(Load(t, bytes));
    EXPECT_EQ(t.URLs(), (std::vector<std::string>{"a", "A", "b"}));
    EXPECT_EQ(t.TemplateType(), 0);
    EXPECT_EQ(t.TemplateName(), "second");
    EXPECT_EQ(t.Revision(), 2);
    ExpectWeek(t);
}

TEST(TimeTemplateTest, EveryCutInsideASectionRaisesTheReadError) {
    const std::string full = Save(Filled());
    // 20 + 23 = 43 and 43 + 19 = 62: the ends of the info and sites sections of Filled's stream.
    const std::size_t afterInfo = 20 + 1 + 4 + 4 + 4 + 4 + 6;
    const std::size_t afterSites = afterInfo + 1 + 1 + 4 + 7 + 6;
    for (std::size_t length = 0; length < full.size(); ++length) {
        TTimeTemplate t;
        const std::string cut = full.substr(0, length);
        // Only a cut at a section boundary is a complete stream; every other length, 0 included,
        // throws. The full length itself is never tried.
        if (length == 20 || length == afterInfo || length == afterSites) {
            EXPECT_TRUE(Load(t, cut)) << length;
        } else {
            EXPECT_THROW(Load(t, cut), StreamReadError) << length;
        }
    }
}

TEST(TimeTemplateTest, AbsurdCountsFailWithoutAllocating) {
    // Each count or length is negative or larger than the bytes that follow, e.g. three sites
    // announced with only two present, or a 2000000000-byte description with 3 bytes left.
    const std::vector<std::string> cases = {
        Bytes().Header().Byte(0).Byte(0).Int(INT_MAX).data,             // site count
        Bytes().Header().Byte(0).Byte(0).Int(-1).data,                  // negative site count
        Bytes().Header().Byte(0).Byte(0).Int(3).Str("a").Str("b").data, // one entry short
        Bytes().Header().Byte(0).Byte(0).Int(1).Int(INT_MAX).data,      // entry length
        Bytes().Header().Byte(0).Byte(0).Int(1).Int(-5).Raw("abcd").data,
        Bytes().Header().Byte(3).Int(0).Int(INT_MAX).data, // name length
        Bytes().Header().Byte(3).Int(0).Int(INT_MIN).data,
        Bytes().Header().Byte(3).Int(0).Str("n").Int(2000000000).Raw("xyz").data,
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TTimeTemplate t;
        EXPECT_THROW(Load(t, cases[i]), StreamReadError) << i;
    }
}

TEST(TimeTemplateTest, InvalidGridLengthsAreIgnored) {
    // Each block repeats the bad length, so the blocks keep 30 minutes and read 48 segment bytes,
    // which matches Week().
    for (const std::int32_t minutes : {0, 7, -30, INT_MIN, INT_MAX}) {
        Bytes bytes;
        bytes.Header().Byte(1).Int(minutes);
        for (const auto& day : Week())
            bytes.Window(minutes, day); // the blocks carry the same bad length
        TTimeTemplate t;
        ASSERT_TRUE(Load(t, bytes.data)) << minutes;
        EXPECT_EQ(t.SegmentMinutes(), 30);
        ExpectWeek(t);
    }
}

TEST(TimeTemplateTest, GridLengthIsAppliedBeforeTheBlocks) {
    TTimeTemplate t;
    // The 96-byte blocks only fit because the grid's 15 minutes is applied before the blocks are
    // read.
    ASSERT_TRUE(Load(t, Bytes().Header().Grid(15, Week(96)).data));
    EXPECT_EQ(t.SegmentMinutes(), 15);
    ExpectWeek(t, 96);
    // Reloading a 30-minute stream goes back to 48 segments per day.
    ASSERT_TRUE(Load(t, Save(Filled())));
    ExpectWeek(t, 48);
}

TEST(TimeTemplateTest, OtherTypeBytesReadAsLiberalAndAreWrittenAsZero) {
    TTimeTemplate t;
    // Type 7 is kept as read but does not make the template restrictive.
    ASSERT_TRUE(Load(t, Bytes().Header().Sites(7, {"x"}).data));
    EXPECT_EQ(t.TemplateType(), 7);
    EXPECT_FALSE(t.IsRestrictive());
    const std::string saved = Save(t);
    // Offset 34 = 20 header + 13 empty info + 1 sites tag, which is the type byte.
    EXPECT_EQ(saved[20 + 13 + 1], 0);
}

TEST(TimeTemplateTest, URLLookUpIgnoresCaseAndKeepsDuplicates) {
    TTimeTemplate t;
    t.URLs() = {"Example", "other", "EXAMPLE"};
    // The first case-insensitive match wins, so "example" finds index 0 even though "EXAMPLE" is
    // at 2.
    EXPECT_EQ(t.IndexOfURL("example"), 0);
    EXPECT_EQ(t.IndexOfURL("OTHER"), 1);
    // A prefix is not a match: the whole entry must be equal, ignoring case.
    EXPECT_EQ(t.IndexOfURL("exampl"), -1);
    EXPECT_EQ(t.URLs().size(), 3u);
}

TEST(TimeTemplateTest, SetSegmentMinutesAppliesToAllDays) {
    TTimeTemplate t = Filled();
    // The same length changes nothing, so Filled's pattern survives.
    t.SetSegmentMinutes(30);
    ExpectWeek(t);
    // None of these lengths is applied; the pattern stays, as the next check shows.
    for (const int ignored : {12, 3, 0, -5})
        t.SetSegmentMinutes(ignored);
    ExpectWeek(t);
    // A real change of length gives 96 segments per day and clears every segment.
    t.SetSegmentMinutes(15);
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(t.Days(d)->SegmentCount(), 96);
    ExpectAllBlocked(t);
}

TEST(TimeTemplateTest, AssignCopiesAllButStreamVersionAndFileName) {
    TTimeTemplate source = Filled();
    source.SetTemplateID(77);
    source.SetModified(true);
    TTimeTemplate loadedSource;
    // loadedSource gets StreamVersion 2 from the load, which lets the last check show that Assign
    // does not copy it.
    ASSERT_TRUE(Load(loadedSource, Save(source)));
    loadedSource.SetTemplateID(77);
    loadedSource.SetModified(true);

    TTimeTemplate t;
    // These URLs and the 15-minute length must be replaced by the source's.
    t.URLs() = {"gone"};
    t.SetSegmentMinutes(15);
    t.Assign(loadedSource);
    EXPECT_EQ(t.TemplateID(), 77);
    EXPECT_EQ(t.Revision(), 12);
    EXPECT_EQ(t.TemplateName(), "Week");
    EXPECT_EQ(t.TemplateDesc(), "School");
    EXPECT_EQ(t.TemplateType(), 1);
    EXPECT_TRUE(t.Modified());
    EXPECT_EQ(t.URLs(), (std::vector<std::string>{"abc", "de"}));
    EXPECT_EQ(t.SegmentMinutes(), 30);
    ExpectWeek(t);
    EXPECT_EQ(t.StreamVersion(), -1);

    // Assigning a template to itself leaves its two URLs in place.
    t.Assign(t);
    EXPECT_EQ(t.URLs().size(), 2u);
}

class TimeTemplateFileTest : public ::testing::Test {
protected:
    static std::string ReadFile(const fs::path& path) { return test::ReadTextFile(path); }
    test::TempFolder m_temp{"horalis-template"};
    // m_dir is declared after m_temp, so the folder object exists when its path is taken.
    const fs::path m_dir = m_temp.Path();
};

TEST_F(TimeTemplateFileTest, SaveCreatesFoldersAndReplacesAtomically) {
    // Neither "a" nor "b" exists yet, so saving has to create both.
    const auto file = m_dir / "a" / "b" / "Template.hrl";
    TTimeTemplate t = Filled();
    ASSERT_TRUE(t.SaveToFile(file.string())) << t.LastError();
    EXPECT_EQ(t.FileName(), file.string());
    EXPECT_EQ(ReadFile(file), Save(t));

    t.SetTemplateName("second");
    ASSERT_TRUE(t.SaveToFile(file.string()));
    EXPECT_EQ(ReadFile(file), Save(t));
    // Exactly one entry in the folder after the second save means no temporary file was left next
    // to the template.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);

    TTimeTemplate loaded;
    ASSERT_TRUE(loaded.LoadFromFile(file.string())) << loaded.LastError();
    EXPECT_EQ(loaded.FileName(), file.string());
    EXPECT_EQ(loaded.TemplateName(), "second");
    ExpectWeek(loaded);
}

TEST_F(TimeTemplateFileTest, SaveFailsWhenTheFolderCannotBeMade) {
    fs::create_directories(m_dir);
    // A plain file stands where a folder is needed, so the folders cannot be created.
    std::ofstream(m_dir / "plain") << "x";
    TTimeTemplate t;
    EXPECT_FALSE(t.SaveToFile((m_dir / "plain" / "sub" / "T.hrl").string()));
    EXPECT_EQ(t.FileName(), "");
    EXPECT_FALSE(t.LastError().empty());
}

TEST_F(TimeTemplateFileTest, LoadFailuresAreFalse) {
    fs::create_directories(m_dir);
    TTimeTemplate t;
    EXPECT_FALSE(t.LoadFromFile((m_dir / "missing.hrl").string()));
    // FileName stays empty when the file cannot be opened.
    EXPECT_EQ(t.FileName(), "");

    const auto truncated = m_dir / "truncated.hrl";
    std::ofstream(truncated, std::ios::binary) << Save(Filled()).substr(0, 100);
    EXPECT_FALSE(t.LoadFromFile(truncated.string()));
    // A file that opens but fails to parse still sets FileName.
    EXPECT_EQ(t.FileName(), truncated.string());
    EXPECT_NE(t.LastError().find("read error"), std::string::npos) << t.LastError();

    const auto huge = m_dir / "huge.hrl";
    std::ofstream(huge, std::ios::binary) << Bytes().Header().data;
    // The size check rejects the file by its length alone, whatever its content.
    fs::resize_file(huge, TTimeTemplate::MaxFileSize + 1); // sparse, quick
    EXPECT_FALSE(t.LoadFromFile(huge.string()));
    EXPECT_NE(t.LastError().find("too large"), std::string::npos) << t.LastError();

    // A folder given as a file name fails with its own message.
    EXPECT_FALSE(t.LoadFromFile(m_dir.string()));
    EXPECT_NE(t.LastError().find("folder"), std::string::npos) << t.LastError();
}

} // namespace horalis
