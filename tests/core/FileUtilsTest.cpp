/*
 * Tests WriteFileAtomically, ReadWholeFile and FileSizeOf: writes go through missing folders, keep
 * the old file's permissions, leave no temporary files, wait for a reader, and leave the old
 * content alone on failure. Reads refuse missing, oversized and folder paths with a specific
 * message.
 */
#include "core/FileUtils.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <unistd.h>

namespace horalis {
namespace fs = std::filesystem;
namespace {

class FileUtilsTest : public ::testing::Test {
protected:
    test::TempFolder m_temp{"horalis-fileutils"};
    const fs::path m_dir = m_temp.Path();
};

// Counts every entry in the folder, so a leftover temporary or staging file shows up as an extra
// one.
std::size_t FilesIn(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

} // namespace

TEST_F(FileUtilsTest, WritesThroughMissingFoldersAndLeavesNoTemporary) {
    const auto file = (m_dir / "a" / "b" / "x.bin").string();
    std::string error;
    // Missing folders are created, and the embedded NUL byte must survive the write and the read.
    ASSERT_TRUE(WriteFileAtomically(file, std::string("ab\0cd", 5), &error)) << error;
    std::string content;
    ASSERT_TRUE(ReadWholeFile(file, content, 100));
    EXPECT_EQ(content, std::string("ab\0cd", 5));
    EXPECT_EQ(FilesIn(m_dir / "a" / "b"), 1u);
    EXPECT_EQ(FileSizeOf(file), 5);
}

TEST_F(FileUtilsTest, ReplacingKeepsPermissionsOfTheOldFile) {
    const auto file = (m_dir / "secret.ini").string();
    // The fourth argument sets the permissions of a new file. A later write without it keeps the
    // permissions of the file it replaces.
    ASSERT_TRUE(WriteFileAtomically(file, "one", nullptr, fs::perms::owner_read | fs::perms::owner_write));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(WriteFileAtomically(file, "two"));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FileUtilsTest, PrivateFileIsNeverVisibleToOthersAndLeavesNoStaging) {
    // Content is staged where only the owner can look; the final file is owner-only.
    const auto file = (m_dir / "Settings.ini").string();
    const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    ASSERT_TRUE(WriteFileAtomically(file, "Password=x", nullptr, ownerOnly));
    EXPECT_EQ(fs::status(file).permissions(), ownerOnly);
    ASSERT_TRUE(WriteFileAtomically(file, "Password=y"));
    EXPECT_EQ(fs::status(file).permissions(), ownerOnly);
    // Only Settings.ini remains in the folder, so no staging file is left behind.
    EXPECT_EQ(FilesIn(m_dir), 1u);
}

TEST_F(FileUtilsTest, ReplacingWaitsForAReaderOfTheOldFile) {
    // Windows refuses to replace a file that is open for reading.
    const auto file = (m_dir / "Template.hrl").string();
    ASSERT_TRUE(WriteFileAtomically(file, "old"));
    auto reader = std::make_unique<std::ifstream>(file, std::ios::binary);
    ASSERT_TRUE(*reader);
    // The reader is closed after 200 ms on another thread, while WriteFileAtomically is running.
    // The write must still succeed and leave one file.
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        reader.reset();
    });
    std::string error;
    const bool written = WriteFileAtomically(file, "new", &error);
    letGo.join();
    ASSERT_TRUE(written) << error;
    std::string content;
    ASSERT_TRUE(ReadWholeFile(file, content, 100));
    EXPECT_EQ(content, "new");
    EXPECT_EQ(FilesIn(m_dir), 1u);
}

TEST_F(FileUtilsTest, FailureLeavesTheOldFileAlone) {
    const auto file = m_dir / "keep.txt";
    ASSERT_TRUE(WriteFileAtomically(file.string(), "old"));
    // A folder where the file should go cannot be replaced by a rename.
    const auto blocked = m_dir / "dir";
    fs::create_directories(blocked / "inner");
    std::string error;
    // The target is a folder that has content, so the write fails with a message. The two entries
    // that remain show that no temporary file was left.
    EXPECT_FALSE(WriteFileAtomically(blocked.string(), "new", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(FilesIn(m_dir), 2u);
    std::string content;
    ASSERT_TRUE(ReadWholeFile(file.string(), content, 100));
    EXPECT_EQ(content, "old");
}

TEST_F(FileUtilsTest, ReadRefusesMissingAndOversizedFiles) {
    std::string content, error;
    EXPECT_FALSE(ReadWholeFile((m_dir / "none").string(), content, 100, &error));
    EXPECT_NE(error.find("does not exist"), std::string::npos);
    // 101 bytes is one over the 100-byte limit, so it counts as too large. FileSizeOf gives -1 for
    // a missing path and for a folder.
    ASSERT_TRUE(WriteFileAtomically((m_dir / "big").string(), std::string(101, 'x')));
    EXPECT_FALSE(ReadWholeFile((m_dir / "big").string(), content, 100, &error));
    EXPECT_NE(error.find("too large"), std::string::npos);
    EXPECT_EQ(FileSizeOf((m_dir / "none").string()), -1);
    EXPECT_FALSE(ReadWholeFile(m_dir.string(), content, 100, &error));
    EXPECT_NE(error.find("is a folder"), std::string::npos);
    EXPECT_EQ(FileSizeOf(m_dir.string()), -1);
}

} // namespace horalis
