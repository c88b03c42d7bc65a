// The agent's offline template cache on a real folder.
#include "client/TemplateCache.h"
#include "core/ByteStream.h"
#include "core/FileUtils.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace horalis {
namespace {
namespace fs = std::filesystem;
using Kind = TemplateCache::Kind;

// The stream holds a name, a revision and one URL, so reading an entry back checks all three.
std::string StreamOf(const std::string& name, int revision) {
    TTimeTemplate tmpl;
    tmpl.SetTemplateName(name);
    tmpl.SetRevision(revision);
    tmpl.URLs().push_back("games.example");
    std::string stream;
    ByteWriter writer(stream);
    tmpl.SaveToStream(writer);
    return stream;
}

// Each test gets its own "Cache" folder; Prepare must succeed before any Store or Find.
class TemplateCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_cache.Prepare(nullptr)); }

    test::TempFolder m_temp{"horalis-cache"};
    TemplateCache m_cache{m_temp.File("Cache")};
};

TEST_F(TemplateCacheTest, KeepsATemplatePerNormalisedNameAndKind) {
    ASSERT_TRUE(m_cache.Store(Kind::User, "alice", StreamOf("Pupils", 7), nullptr));
    ASSERT_TRUE(m_cache.Store(Kind::PC, "alice", StreamOf("Library", 2), nullptr));

    // The server compares names in upper case; blanks around them do not count.
    for (const char* name : {"alice", "ALICE", " Alice\t"}) {
        const auto entry = m_cache.Find(Kind::User, name);
        ASSERT_TRUE(entry) << name;
        EXPECT_EQ(entry->tmpl.TemplateName(), "Pupils");
        EXPECT_EQ(entry->tmpl.Revision(), 7);
        EXPECT_EQ(entry->tmpl.URLs(), std::vector<std::string>{"games.example"});
        // The fetch time is set when the entry is stored, so it lies within the last few minutes.
        EXPECT_LT(std::chrono::system_clock::now() - entry->fetched, std::chrono::minutes(5));
    }
    EXPECT_EQ(m_cache.Find(Kind::PC, "alice")->tmpl.TemplateName(), "Library");
    EXPECT_FALSE(m_cache.Find(Kind::User, "bob"));
    // An empty name finds nothing.
    EXPECT_FALSE(m_cache.Find(Kind::User, ""));

    // A newer fetch replaces the entry; "no template" forgets it.
    ASSERT_TRUE(m_cache.Store(Kind::User, "Alice", StreamOf("Pupils", 8), nullptr));
    EXPECT_EQ(m_cache.Find(Kind::User, "alice")->tmpl.Revision(), 8);
    EXPECT_TRUE(m_cache.Erase(Kind::User, "alice"));
    EXPECT_FALSE(m_cache.Find(Kind::User, "alice"));
    EXPECT_TRUE(m_cache.Find(Kind::PC, "alice"));
}

TEST_F(TemplateCacheTest, NoNameReachesOutsideTheFolder) {
    const std::string name = "../../../etc/passwd";
    // A name with path parts is still stored in a file directly inside the cache folder, and is
    // found again under the same name.
    ASSERT_TRUE(m_cache.Store(Kind::User, name, StreamOf("Odd", 1), nullptr));
    EXPECT_EQ(fs::path(m_cache.EntryFile(Kind::User, name)).parent_path(),
              fs::path(m_cache.Folder()));
    EXPECT_EQ(m_cache.Find(Kind::User, name)->tmpl.TemplateName(), "Odd");
}

TEST_F(TemplateCacheTest, OnlyTheOwnerMayEnterTheFolderOrReadAnEntry) {
    // Someone opened the folder up: preparing it again closes it.
    fs::permissions(m_cache.Folder(), fs::perms::all);
    ASSERT_TRUE(m_cache.Prepare(nullptr));
    ASSERT_TRUE(m_cache.Store(Kind::User, "alice", StreamOf("Pupils", 7), nullptr));
    struct stat info {};
    ASSERT_EQ(::stat(m_cache.Folder().c_str(), &info), 0);
    // Prepare resets an opened-up folder to 0700, and entries are written 0600.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(m_cache.EntryFile(Kind::User, "alice").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(TemplateCacheTest, DamagedOrOversizedEntriesAreNotUsed) {
    // Find rejects text that is no template, and also a valid stream cut to its first 30 bytes.
    ASSERT_TRUE(WriteFileAtomically(m_cache.EntryFile(Kind::User, "alice"), "not a template"));
    EXPECT_FALSE(m_cache.Find(Kind::User, "alice"));
    const std::string cut = StreamOf("Pupils", 7).substr(0, 30);
    ASSERT_TRUE(WriteFileAtomically(m_cache.EntryFile(Kind::User, "alice"), cut));
    EXPECT_FALSE(m_cache.Find(Kind::User, "alice"));

    std::string error;
    // One byte over MaxEntrySize is refused with an error containing "larger than", and no file is
    // written.
    EXPECT_FALSE(m_cache.Store(Kind::User, "bob", std::string(TemplateCache::MaxEntrySize + 1, 'x'),
                               &error));
    EXPECT_NE(error.find("larger than"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_cache.EntryFile(Kind::User, "bob")));
}

TEST_F(TemplateCacheTest, TheOldestEntriesGoBeyondTheLimit) {
    const std::string stream = StreamOf("T", 1);
    // Starting an hour back keeps every set time in the past, so pc1, written now, is the newest
    // entry.
    const auto start = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (std::size_t i = 0; i < TemplateCache::MaxEntries; ++i) {
        const std::string name = "user" + std::to_string(i);
        ASSERT_TRUE(m_cache.Store(Kind::User, name, stream, nullptr));
        // Fetched one second apart, user0 first.
        fs::last_write_time(m_cache.EntryFile(Kind::User, name),
                            start + std::chrono::seconds(static_cast<long>(i)));
    }
    // The entry beyond MaxEntries evicts user0, the file with the oldest modification time, across
    // both kinds, so the folder still holds MaxEntries files.
    ASSERT_TRUE(m_cache.Store(Kind::PC, "pc1", stream, nullptr));
    EXPECT_FALSE(m_cache.Find(Kind::User, "user0"));
    EXPECT_TRUE(m_cache.Find(Kind::User, "user1"));
    EXPECT_TRUE(m_cache.Find(Kind::PC, "pc1"));
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(m_cache.Folder()))
        ++count;
    EXPECT_EQ(count, TemplateCache::MaxEntries);
}

} // namespace
} // namespace horalis
