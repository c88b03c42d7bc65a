// The server's template look-up against real database files.
#include "DbTestSupport.h"

#include "core/ByteStream.h"
#include "db/ConnectionPool.h"
#include "db/DbError.h"
#include "db/FetchInfo.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {

// Every test starts from a freshly created database file inside its own temporary folder.
class FetchInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
        test::CreateDatabase(m_settings);
    }

    // The row and its stream get different descriptions, so an assertion can tell which one a
    // fetched template came from. streamRevision reaches only the stream.
    std::int64_t AddTemplate(const std::string& name, int streamRevision = 0) {
        return test::InsertTemplateRow(
            m_settings, name, name + " description",
            test::StreamOf(test::MakeTemplate(name, "stream description", streamRevision)));
    }

    // Each call replaces m_fetch, so a reference returned by an earlier call no longer refers to a
    // live object. The loops read every result before calling again.
    TFetchInfo& Fetch(const std::string& user, const std::string& pc) {
        m_fetch = std::make_unique<TFetchInfo>();
        m_fetch->SetConnection(m_settings);
        m_fetch->SetUserName(user);
        m_fetch->SetComputerName(pc);
        m_result = m_fetch->Fetch();
        return *m_fetch;
    }

    test::TempFolder m_folder;
    db::ConnectionSettings m_settings;
    std::unique_ptr<TFetchInfo> m_fetch;
    bool m_result = false;
};

TEST_F(FetchInfoTest, NamesAreFoundWhateverTheirLetterCase) {
    const std::int64_t alice = AddTemplate("Alice's rules");
    const std::int64_t lab = AddTemplate("Lab");
    test::InsertUser(m_settings, "ALICE", alice);
    test::InsertUser(m_settings, "Jürgen", lab);
    test::InsertComputer(m_settings, "Pc1.Example.Test", lab);
    struct Case {
        std::string user, pc;
        bool userFound, pcFound;
        std::string userTemplate;
    };
    // The stored names mix letter case, and one has a non-ASCII letter. Both "jürgen" and "JÜRGEN"
    // must find it, so case folding has to cover more than ASCII. Only "Pc1.Example.Test" exists
    // as a computer, so "pc2.example.test" and the empty name find nothing.
    const std::vector<Case> cases = {
        {"alice", "pc1.example.test", true, true, "Alice's rules"},
        {"Alice", "PC1.EXAMPLE.TEST", true, true, "Alice's rules"},
        {"jürgen", "pc2.example.test", true, false, "Lab"},
        {"JÜRGEN", "", true, false, "Lab"},
        // Kept as given; the database itself ignores trailing blanks when comparing.
        {"alice ", " pc1.example.test", true, false, "Alice's rules"},
        {"bob", "unknown", false, false, ""},
    };
    // m_result is true in every case, even when nothing is found. A missing name is not an error,
    // and ErrorText stays empty.
    for (const Case& c : cases) {
        TFetchInfo& fetch = Fetch(c.user, c.pc);
        EXPECT_TRUE(m_result) << c.user << ": " << fetch.ErrorText();
        EXPECT_EQ(fetch.UserTemplateFound(), c.userFound) << c.user;
        EXPECT_EQ(fetch.PCTemplateFound(), c.pcFound) << c.pc;
        if (c.userFound) {
            EXPECT_EQ(fetch.UserTemplate().TemplateName(), c.userTemplate);
        }
        if (c.pcFound) {
            // Every computer in this test is assigned the "Lab" template, so its ID is the
            // expected value whenever a PC is found.
            EXPECT_EQ(fetch.PCTemplate().TemplateID(), lab);
        }
        EXPECT_EQ(fetch.ErrorText(), "");
    }
}

// Apostrophes in stored names must match literally, without any escaping by the caller.
TEST_F(FetchInfoTest, NamesWithQuotesAreLookedUpLiterally) {
    const std::int64_t id = AddTemplate("Quoted");
    test::InsertUser(m_settings, "O'Brien", id);
    test::InsertComputer(m_settings, "it's-pc", id);
    test::InsertUser(m_settings, "victim", id);
    TFetchInfo& fetch = Fetch("o'brien", "IT'S-PC");
    EXPECT_TRUE(m_result) << fetch.ErrorText();
    EXPECT_TRUE(fetch.UserTemplateFound());
    EXPECT_TRUE(fetch.PCTemplateFound());
    // A name made to look like SQL is only a name that nobody has.
    TFetchInfo& injected = Fetch("x' OR '1'='1", "'; DELETE FROM Users; --");
    EXPECT_TRUE(m_result) << injected.ErrorText();
    EXPECT_FALSE(injected.UserTemplateFound());
    EXPECT_FALSE(injected.PCTemplateFound());
    // Users still holds exactly two rows, which shows the DELETE text in the computer name never
    // ran as SQL.
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT COUNT(*) FROM Users"), 2);
}

TEST_F(FetchInfoTest, RowColumnsWinOverTheStoredStream) {
    // The stream says "Stream name", revision 9; the row holds its own values.
    TTimeTemplate stored =
        test::MakeTemplate("Stream name", "stream description", 9, {"a.example", "b.example"});
    const std::int64_t id =
        test::InsertTemplateRow(m_settings, "Row name", "Row description", test::StreamOf(stored));
    // Appending one byte changes the data. The inline note states this moves the row to revision 1
    // and leaves a trailing tag the reader rejects.
    test::RunSql(m_settings, {"UPDATE Templates SET Data = Data || x'00' WHERE TemplateID = " +
                              std::to_string(id)}); // revision 1; stream ends with a bad tag
    // This writes back identical bytes. The revision must stay at 1, so identical data does not
    // count as a change.
    test::RunSql(m_settings,
                 {"UPDATE Templates SET Data = (SELECT Data FROM Templates WHERE TemplateID = " +
                  std::to_string(id) + ")"}); // unchanged data: revision stays
    // Name, description and revision come from the row, not from the stream's "Stream name" and
    // revision 9.
    test::InsertUser(m_settings, "carol", id);
    TFetchInfo& fetch = Fetch("carol", "nobody");
    ASSERT_TRUE(fetch.UserTemplateFound()) << fetch.ErrorText();
    const TTimeTemplate& got = fetch.UserTemplate();
    EXPECT_EQ(got.TemplateID(), id);
    EXPECT_EQ(got.TemplateName(), "Row name");
    EXPECT_EQ(got.TemplateDesc(), "Row description");
    EXPECT_EQ(got.Revision(), 1);
    // A template filled from the database is not marked as modified.
    EXPECT_FALSE(got.Modified());
    EXPECT_EQ(got.URLs(), stored.URLs()) << "the grid and sites come from the stream";
    // Segment 6 on day 2 is 2 * 3 from MakeTemplate. This shows the grid was read from the stream
    // despite the trailing bad byte.
    EXPECT_TRUE(got.Days(2)->IsAllowed(6));
    EXPECT_TRUE(got.IsRestrictive());

    // What the server sends carries what it announces.
    std::string sent;
    // Round trip: the row's name and revision must survive serialising, as a client would receive
    // them.
    ByteWriter writer(sent);
    ASSERT_TRUE(got.SaveToStream(writer));
    TTimeTemplate received;
    ByteReader reader(sent);
    ASSERT_TRUE(received.LoadFromStream(reader));
    EXPECT_EQ(received.Revision(), got.Revision());
    EXPECT_EQ(received.TemplateName(), "Row name");
}

TEST_F(FetchInfoTest, ADamagedOrMissingStreamStillCountsAsFound) {
    const std::string full = test::StreamOf(test::MakeTemplate("x", "y", 3, {"kept.example"}));
    // Cut inside the grid: the sites are read, then reading runs out.
    const std::string truncated = full.substr(0, full.size() - 100);
    struct Case {
        std::string name;
        std::string data;
        std::size_t sites;
    };
    // The cases are data cut off partway, an unrelated byte pattern, no bytes at all, and zero
    // bytes where the stream header belongs. Each row is still found under its row name and ID.
    const std::vector<Case> cases = {
        {"truncated", truncated, 1},
        {"garbage", std::string(7, '\x55'), 0},
        {"empty", "", 0},
        {"wrong signature", std::string(40, '\0'), 0},
    };
    for (const Case& c : cases) {
        const std::int64_t id = test::InsertTemplateRow(m_settings, c.name, "d", c.data);
        test::InsertUser(m_settings, "user-" + c.name, id);
        TFetchInfo& fetch = Fetch("user-" + c.name, "");
        EXPECT_TRUE(m_result) << c.name << ": " << fetch.ErrorText();
        ASSERT_TRUE(fetch.UserTemplateFound()) << c.name;
        EXPECT_EQ(fetch.UserTemplate().TemplateName(), c.name);
        EXPECT_EQ(fetch.UserTemplate().TemplateID(), id);
        EXPECT_EQ(fetch.UserTemplate().URLs().size(), c.sites) << c.name;
        if (c.sites == 0) {
            // When no sites were read, all 48 segments of every day must stay blocked. Nothing
            // from a bad stream grants time.
            for (int day = 0; day < TTimeTemplate::DayCount; ++day)
                for (int segment = 0; segment < 48; ++segment)
                    ASSERT_FALSE(fetch.UserTemplate().Days(day)->IsAllowed(segment)) << c.name;
        }
    }
    // Data is left NULL here. The row must still count as found, with everything blocked.
    test::RunSql(m_settings, {"INSERT INTO Templates (TemplateName) VALUES ('no data')",
                              "INSERT INTO Users (UserName, TemplateID) SELECT 'dan', TemplateID "
                              "FROM Templates WHERE TemplateName = 'no data'"});
    TFetchInfo& fetch = Fetch("dan", "");
    EXPECT_TRUE(m_result);
    EXPECT_TRUE(fetch.UserTemplateFound()) << "a row without a stream is found, all blocked";
}

TEST_F(FetchInfoTest, UnassignedOrDanglingTemplatesAreNotFound) {
    const std::int64_t id = AddTemplate("Gone soon");
    // TemplateID -1 means erin has no template assigned.
    test::InsertUser(m_settings, "erin", -1);
    test::InsertUser(m_settings, "frank", id);
    test::InsertComputer(m_settings, "pc-with", id);
    // Deleting every template leaves frank and pc-with pointing at an ID that no longer exists.
    // The look-up treats this as not found, without an error.
    test::RunSql(m_settings, {"DELETE FROM Templates"});
    TFetchInfo& fetch = Fetch("erin", "pc-with");
    EXPECT_TRUE(m_result);
    EXPECT_FALSE(fetch.UserTemplateFound());
    EXPECT_FALSE(fetch.PCTemplateFound());
    TFetchInfo& frank = Fetch("frank", "none");
    EXPECT_TRUE(m_result);
    EXPECT_FALSE(frank.UserTemplateFound());
}

TEST_F(FetchInfoTest, UserWithTemplateAndPcWithout) {
    test::InsertUser(m_settings, "gina", AddTemplate("Gina"));
    // -1 leaves the computer without a template while the user keeps one. The two look-ups are
    // independent.
    test::InsertComputer(m_settings, "bare-pc", -1);
    TFetchInfo& fetch = Fetch("gina", "bare-pc");
    EXPECT_TRUE(m_result);
    EXPECT_TRUE(fetch.UserTemplateFound());
    EXPECT_FALSE(fetch.PCTemplateFound());
}

TEST_F(FetchInfoTest, NamesThatCannotBeStoredAreNotFoundWithoutAnError) {
    test::InsertUser(m_settings, "henry", AddTemplate("Henry"));
    // These byte sequences and lengths are names the columns cannot hold, going by the test's
    // name. The fetch reports not found and sets no error text.
    for (const std::string& odd :
         {std::string("\xff\xfe"), std::string("a\xc3"), std::string("\xc0\xaf"),
          std::string(300, 'h'), std::string(16384, 'x')}) {
        TFetchInfo& fetch = Fetch(odd, odd);
        EXPECT_TRUE(m_result) << fetch.ErrorText();
        EXPECT_FALSE(fetch.UserTemplateFound());
        EXPECT_EQ(fetch.ErrorText(), "");
    }
}

TEST_F(FetchInfoTest, AnUnreachableDatabaseFailsBothLookUpsWithTheConnectionMessage) {
    std::vector<db::ConnectionSettings> unreachable;
    unreachable.push_back(test::EmbeddedSettings(m_folder.File("missing.fdb")));
    db::ConnectionSettings closedPort = test::EmbeddedSettings(m_settings.databaseFile);
    closedPort.hostName = "127.0.0.1";
    // This uses the real database file but connects over TCP. An attach attempt to a port with no
    // listener fails.
    closedPort.port = 1; // nothing listens there
    unreachable.push_back(closedPort);
    for (const auto& settings : unreachable) {
        TFetchInfo fetch;
        fetch.SetConnection(settings);
        fetch.SetUserName("anyone");
        fetch.SetComputerName("anywhere");
        EXPECT_FALSE(fetch.Fetch());
        EXPECT_FALSE(fetch.UserTemplateFound());
        EXPECT_FALSE(fetch.PCTemplateFound());
        // A direct Attach with the same settings must throw, and its message must equal ErrorText.
        // Fetch passes the connection error on unchanged.
        db::Connection direct;
        try {
            direct.Attach(settings);
            FAIL() << "attached to " << settings.ConnectString();
        } catch (const db::DbError& error) {
            EXPECT_EQ(fetch.ErrorText(), error.what());
        }
    }
}

TEST_F(FetchInfoTest, APooledAttachmentServesRequestAfterRequest) {
    test::InsertUser(m_settings, "ivan", AddTemplate("Ivan"));
    db::ConnectionPool pool(m_settings);
    for (int i = 0; i < 3; ++i) {
        TFetchInfo fetch;
        fetch.SetConnectionProvider(pool);
        fetch.SetUserName("IVAN");
        fetch.SetComputerName("pc");
        EXPECT_TRUE(fetch.Fetch()) << fetch.ErrorText();
        EXPECT_TRUE(fetch.UserTemplateFound());
        // The pool holds exactly one idle attachment after each of the three requests. Each
        // TFetchInfo gave its attachment back, and the next one reused it instead of adding
        // another.
        EXPECT_EQ(pool.IdleCount(), 1u);
    }
    // Committed changes are seen by the next request on the same attachment.
    test::RunSql(m_settings, {"UPDATE Users SET TemplateID = -1"});
    TFetchInfo fetch;
    fetch.SetConnectionProvider(pool);
    fetch.SetUserName("ivan");
    EXPECT_TRUE(fetch.Fetch());
    EXPECT_FALSE(fetch.UserTemplateFound());
}

} // namespace
} // namespace horalis
