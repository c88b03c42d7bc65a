/*
 * Tests CappedTextLog, which appends lines to one file. It puts header lines at the top of a new
 * file, and once the file has reached its size limit it starts the file again with a truncation
 * notice. It can be switched on and off through Configure, and Write reports whether the line was
 * stored. The fixture counts header calls and reads the file back raw, so the tests can check
 * exact bytes, line breaks, permissions, concurrent and multi-object writing, and reopening after
 * the file is moved.
 */
#include "core/CappedTextLog.h"

#include "core/FileUtils.h"
#include "platform/FileSystem.h"

#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace horalis {
namespace fs = std::filesystem;
namespace {

// Passed as the fourth constructor argument, so the log opens its file through
// platform::FileSystem in append mode.
CappedTextLog::OpenFile AppendOpener() {
    return [](const std::string& fileName) {
        return platform::FileSystem().OpenForAppending(fileName);
    };
}

// The first header line; the regexes below match it as ={67}.
const std::string Rule(67, '=');

class CappedTextLogTest : public ::testing::Test {
protected:
    test::TempFolder m_temp{"horalis-log"};
    const fs::path m_dir = m_temp.Path();
    const std::string m_file = m_temp.File("HoraCli.log");

    // A header that changes with every call, as a time-stamped one does.
    CappedTextLog::HeaderLines CountingHeader() {
        // Each call adds one to m_headers, so "head N" in the file shows how many times a header
        // was produced.
        return [this] {
            ++m_headers;
            return std::vector<std::string>{Rule, "head " + std::to_string(m_headers)};
        };
    }

    std::string Content() const {
        std::string content;
        // The 64 MiB cap is far above anything these tests write.
        EXPECT_TRUE(ReadWholeFile(m_file, content, 64 << 20));
        return content;
    }
    // Binary mode and truncation give the file exactly the bytes of text, so FileSizeOf can be
    // checked against them.
    void WriteRaw(const std::string& text) const {
        std::ofstream out(m_file, std::ios::binary);
        out << text;
    }

    int m_headers = 0;
};

// Splits text on lineBreak. A trailing piece with no break gets "<unterminated>" appended, so a
// torn last line fails the regex checks instead of passing unnoticed.
std::vector<std::string> LinesOf(const std::string& text, const std::string& lineBreak) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find(lineBreak, start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + "<unterminated>");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + lineBreak.size();
    }
    return lines;
}

} // namespace

TEST_F(CappedTextLogTest, NewFileStartsWithTheHeaderAndLaterLinesAreAppended) {
    // The default line break is "\r\n", and a new file gets the header before its first line.
    CappedTextLog log(CountingHeader());
    log.Configure(true, m_file, 512000);
    ASSERT_TRUE(log.Write("first"));
    // An empty message still produces a line of its own.
    ASSERT_TRUE(log.Write(""));
    ASSERT_TRUE(log.Write("third"));
    EXPECT_EQ(Content(), Rule + "\r\nhead 1\r\nfirst\r\n\r\nthird\r\n");
}

TEST_F(CappedTextLogTest, SessionHeaderIsWrittenOnRequest) {
    // A limit of 0 means the file is never cut back. Write's second argument asks for a fresh
    // header first, which is why "head 2" appears just before that line.
    CappedTextLog log(CountingHeader(), "\n");
    log.Configure(true, m_file, 0);
    ASSERT_TRUE(log.Write("one"));
    ASSERT_TRUE(log.Write("Service Starting", true));
    EXPECT_EQ(Content(), Rule + "\nhead 1\none\n" + Rule + "\nhead 2\nService Starting\n");
}

TEST_F(CappedTextLogTest, FileThatReachedTheLimitIsStartedAfreshBeforeTheNextLine) {
    struct Case {
        std::int64_t size;
        bool cutBack;
    };
    const std::int64_t limit = 100;
    // Cutting happens when the size is at or above the limit: 99 < 100 keeps the old content,
    // while 100 and 150 are cut back.
    for (const auto& c : std::vector<Case>{{99, false}, {100, true}, {150, true}}) {
        SCOPED_TRACE(c.size);
        // size − 2 'o' characters plus "\r\n" make the file exactly c.size bytes.
        const std::string old(static_cast<std::size_t>(c.size - 2), 'o');
        WriteRaw(old + "\r\n");
        ASSERT_EQ(FileSizeOf(m_file), c.size);
        // Reset so that every case expects "head 1" after a cut.
        m_headers = 0;
        CappedTextLog log(CountingHeader());
        log.Configure(true, m_file, limit);
        ASSERT_TRUE(log.Write("next"));
        // After a cut, the file holds the notice with the old size and the limit, then the header,
        // then the new line. An existing file that is not cut back gets no header.
        if (c.cutBack)
            EXPECT_EQ(Content(), "*** File Truncated ***\r\nFilesize: " + std::to_string(c.size) +
                                     " > MaxFileSize 100\r\n" + Rule + "\r\nhead 1\r\nnext\r\n");
        else
            EXPECT_EQ(Content(), old + "\r\nnext\r\n");
    }
}

TEST_F(CappedTextLogTest, LimitZeroNeverCutsBack) {
    WriteRaw(std::string(2 * 1024 * 1024, 'x') + "\r\n");
    CappedTextLog log(CountingHeader());
    log.Configure(true, m_file, 0);
    ASSERT_TRUE(log.Write("more"));
    // 2 MiB of 'x' plus "\r\n" (2 bytes) plus "more\r\n" (6 bytes). No header is written because
    // the file already existed.
    EXPECT_EQ(FileSizeOf(m_file), 2 * 1024 * 1024 + 2 + 6);
    EXPECT_EQ(m_headers, 0);
}

TEST_F(CappedTextLogTest, CutBackKeepsTheFilesPermissions) {
    WriteRaw(std::string(200, 'x'));
    const auto shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                        fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
    fs::permissions(m_file, shared);
    CappedTextLog log(CountingHeader());
    log.Configure(true, m_file, 100);
    ASSERT_TRUE(log.Write("next"));
    EXPECT_EQ(m_headers, 1);
    // The group and others bits survive the cut, and only one entry remains in the folder, so no
    // side file is left behind.
    EXPECT_EQ(fs::status(m_file).permissions(), shared);
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), {}), 1);
}

TEST_F(CappedTextLogTest, OffWritesNothingAndSwitchingTakesEffectAtOnce) {
    CappedTextLog log(CountingHeader());
    // Before Configure, and while the log is switched off, Write returns false and creates no
    // file.
    EXPECT_FALSE(log.Write("dropped"));
    log.Configure(false, m_file, 512000);
    EXPECT_FALSE(log.Write("dropped"));
    EXPECT_FALSE(fs::exists(m_file));
    log.Configure(true, m_file, 512000);
    EXPECT_TRUE(log.Write("kept"));
    log.Configure(false, m_file, 512000);
    EXPECT_FALSE(log.Write("dropped"));
    EXPECT_EQ(Content(), Rule + "\r\nhead 1\r\nkept\r\n");
}

TEST_F(CappedTextLogTest, LineBreaksInAMessageCannotForgeLines) {
    // An empty header function writes no header lines. Each line-break character in a message
    // becomes one space, so "\r\n" turns into two spaces.
    CappedTextLog log({}, "\r\n");
    log.Configure(true, m_file, 0);
    ASSERT_TRUE(log.Write("user\r\n12:00 - Service Stopped\nx"));
    EXPECT_EQ(Content(), "user  12:00 - Service Stopped x\r\n");
}

TEST_F(CappedTextLogTest, AnUnwritableFileLosesTheLineQuietly) {
    CappedTextLog log(CountingHeader());
    // The missing folder is not created, and a path that names a folder fails too; in both cases
    // Write just returns false.
    log.Configure(true, (m_dir / "missing-folder" / "x.log").string(), 100);
    EXPECT_FALSE(log.Write("lost"));
    log.Configure(true, m_dir.string(), 100); // a folder, not a file
    EXPECT_FALSE(log.Write("lost"));
}

TEST_F(CappedTextLogTest, ConcurrentWritersOfOneProcessLoseNoLineAndTearNone) {
    CappedTextLog log(CountingHeader());
    log.Configure(true, m_file, 0);
    const int perThread = 2000;
    auto writer = [&](char tag) {
        for (int i = 0; i < perThread; ++i)
            log.Write(std::string(1, tag) + " " + std::to_string(i) + " " + std::string(40, tag));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    const auto lines = LinesOf(Content(), "\r\n");
    // Two header lines plus every line from both threads.
    ASSERT_EQ(lines.size(), 2u + 2 * perThread);
    // \1{40} requires all 40 trailing characters to match the tag at the start, so two lines
    // interleaved into one fail the match.
    const std::regex whole(R"(([ab]) \d+ \1{40})");
    for (std::size_t i = 2; i < lines.size(); ++i)
        ASSERT_TRUE(std::regex_match(lines[i], whole)) << lines[i];
}

// Two log objects on one file stand for the agent and the Protector: they
// share no lock and both cut the file back.
TEST_F(CappedTextLogTest, TwoWritersWithoutACommonLockKeepEveryLineWhole) {
    const auto header = [] { return std::vector<std::string>{Rule, "header line"}; };
    // Opened as the agent and the Protector open their shared log.
    CappedTextLog agent(header, "\r\n", {}, AppendOpener());
    CappedTextLog protector(header, "\r\n", {}, AppendOpener());
    agent.Configure(true, m_file, 4096);
    protector.Configure(true, m_file, 4096);
    const int perThread = 3000;
    std::atomic<int> written{0};
    auto writer = [&](CappedTextLog& log, char tag) {
        for (int i = 0; i < perThread; ++i)
            if (log.Write(std::string(1, tag) + " " + std::to_string(i) + " " +
                          std::string(60, tag)))
                ++written;
    };
    std::thread a(writer, std::ref(agent), 'a');
    std::thread b(writer, std::ref(protector), 'b');
    a.join();
    b.join();
    // Every Write must report success, even while the other object is cutting the file back.
    EXPECT_EQ(written.load(), 2 * perThread);

    // Every line must be one of the kinds the log writes, whole: a message line, the notice, the
    // size line, the rule, or the header. Any torn line, or a fragment marked "<unterminated>",
    // fails.
    const std::regex whole(R"(([ab]) \d+ \1{60}|\*\*\* File Truncated \*\*\*|)"
                           R"(Filesize: \d+ > MaxFileSize 4096|={67}|header line)");
    const auto lines = LinesOf(Content(), "\r\n");
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines)
        ASSERT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(CappedTextLogTest, EnsureFolderSaysWhatItFoundOrDid) {
    const auto file = (m_dir / "a" / "b" / "HoraSrv.log").string();
    // EnsureFolder creates every missing folder on the path of the file, reports Existed on a
    // second call, and reports Failed when a path component is a plain file.
    EXPECT_EQ(CappedTextLog::EnsureFolder(file), CappedTextLog::FolderResult::Created);
    EXPECT_TRUE(fs::is_directory(m_dir / "a" / "b"));
    EXPECT_EQ(CappedTextLog::EnsureFolder(file), CappedTextLog::FolderResult::Existed);
    std::ofstream(m_dir / "plain").put('x');
    EXPECT_EQ(CappedTextLog::EnsureFolder((m_dir / "plain" / "sub" / "x.log").string()),
              CappedTextLog::FolderResult::Failed);
}

TEST_F(CappedTextLogTest, TheSizeIsCountedFromWhatWasWrittenAndTheLimitStillHolds) {
    CappedTextLog log(CountingHeader(), "\n");
    log.Configure(true, m_file, 200);
    // Lines of 7 or 8 bytes with a 200-byte limit force several cuts.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(log.Write("line " + std::to_string(i)));
    // Cut back whenever the file reached 200 bytes: never much above it.
    EXPECT_LT(FileSizeOf(m_file), 200 + 64);
    EXPECT_NE(Content().find("*** File Truncated ***\n"), std::string::npos);
    EXPECT_NE(Content().find("line 99\n"), std::string::npos);
}

TEST_F(CappedTextLogTest, ALogThatWasDeletedOrMovedIsStartedAgainAtItsName) {
    std::vector<std::string> opened;
    CappedTextLog log(
        CountingHeader(), "\n", [&](const std::string& fileName) { opened.push_back(fileName); },
        AppendOpener());
    log.Configure(true, m_file, 0);
    ASSERT_TRUE(log.Write("first"));
    ASSERT_EQ(opened, std::vector<std::string>{m_file});
    // Opened once, not once per line.
    ASSERT_TRUE(log.Write("second"));
    EXPECT_EQ(opened.size(), 1u);

    // After the rename, lines may still reach the moved file until the log notices. WaitUntil
    // keeps writing until a new file appears at the old name.
    fs::rename(m_file, m_temp.File("moved.log"));
    int written = 0;
    EXPECT_TRUE(test::WaitUntil([&] {
        log.Write("after the move " + std::to_string(++written));
        return fs::exists(m_file);
    }));
    EXPECT_EQ(opened.size(), 2u);
    // The new file starts with a header, and no line went anywhere but to
    // one of the two files.
    const std::string moved = test::ReadTextFile(m_temp.File("moved.log"));
    const std::string fresh = Content();
    // The new file starts with the second header. Every numbered line must appear in one of the
    // two files.
    EXPECT_EQ(fresh.rfind(Rule + "\nhead 2\n", 0), 0u) << fresh;
    for (int i = 1; i <= written; ++i) {
        const std::string line = "after the move " + std::to_string(i) + "\n";
        EXPECT_NE((moved + fresh).find(line), std::string::npos) << line;
    }
}

} // namespace horalis
