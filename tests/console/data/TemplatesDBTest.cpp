// The console's template store: the list itself, and its table.
#include "DbTestSupport.h"

#include "console/data/TemplatesDB.h"
#include "core/ByteStream.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "db/Transaction.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {

// The stream stored in the row, read back as a template.
TTimeTemplate StoredStream(const db::ConnectionSettings& settings, std::int64_t id) {
    // Uses its own connection and a read-only, read-committed transaction, so it sees only what a
    // store has committed to the table and never a store's in-memory copy.
    db::Connection connection;
    connection.Attach(settings);
    db::Transaction transaction(connection, db::TransactionOptions::ReadOnlyReadCommitted());
    db::Statement query(transaction, "SELECT Data FROM Templates WHERE TemplateID = ?");
    query.BindInt64(0, id).Open();
    TTimeTemplate stored;
    // A missing row throws rather than returning a default template, so a test cannot pass by
    // comparing against empty values.
    if (!query.Fetch())
        throw std::runtime_error("no row " + std::to_string(id));
    // The blob is copied into a local string that lives as long as the reader that parses it.
    const std::string data = query.GetBlob(0u);
    ByteReader reader(data);
    stored.LoadFromStream(reader);
    return stored;
}

TEST(TemplatesTest, LookUpsAreExactAndRemovalFreesTheFirstMatch) {
    TTemplates list;
    // Two entries share the name "Lab" and differ only in description, a third differs from them
    // only in letter case, and the last id, 0x100000005, has 5 as its low 32 bits.
    for (const auto& [name, desc, id] :
         std::vector<std::tuple<std::string, std::string, std::int64_t>>{
             {"Lab", "morning", 1},
             {"Lab", "evening", 2},
             {"lab", "morning", 3},
             {"Big", "", 0x100000005LL}}) {
        auto item = list.NewTemplate();
        item->SetTemplateName(name);
        item->SetTemplateDesc(desc);
        item->SetTemplateID(id);
        list.Add(std::move(item));
    }
    EXPECT_EQ(list.Count(), 4);
    // Indexes outside 0..Count()-1 give nullptr rather than throwing.
    EXPECT_EQ(list.Items(-1), nullptr);
    EXPECT_EQ(list.Items(4), nullptr);
    // With two "Lab" entries, FindByName returns the first in insertion order, id 1, not id 2.
    EXPECT_EQ(list.FindByName("Lab")->TemplateID(), 1);
    EXPECT_EQ(list.FindByName("lab")->TemplateID(), 3);
    EXPECT_EQ(list.FindByName("LAB"), nullptr) << "case-sensitive";
    EXPECT_EQ(list.FindByNameAndDesc("Lab", "evening")->TemplateID(), 2);
    // The description is matched case-sensitively too, so "Evening" misses "evening".
    EXPECT_FALSE(list.Exists("Lab", "Evening"));
    EXPECT_EQ(list.FindByID(2)->TemplateDesc(), "evening");
    EXPECT_EQ(list.FindByID(5), nullptr) << "a 64-bit key is not found by its low half";

    TTimeTemplate outside = test::MakeTemplate("Copy", "d", 4);
    // AddCopy stores its own copy. Renaming the original afterwards leaves "Copy" findable, and
    // the copy at index 4 keeps the day table that MakeTemplate gave it.
    list.AddCopy(outside);
    outside.SetTemplateName("changed afterwards");
    EXPECT_NE(list.FindByName("Copy"), nullptr);
    EXPECT_TRUE(list.Items(4)->Days(1)->IsAllowed(3));

    // These remove ids 2 and 1, and removing the unknown id 99 does nothing. Three entries remain,
    // and the list keeps its order, which puts id 3 first.
    list.RemoveByNameAndDesc("Lab", "evening");
    list.RemoveByID(1);
    list.RemoveByID(99);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Items(0)->TemplateID(), 3);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

// Each test gets a fresh database file in its own temporary folder. SetUp must fill m_settings
// before the database is created and before the store is pointed at it.
class TemplatesDBTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
        test::CreateDatabase(m_settings);
        m_store.SetConnection(m_settings);
    }

    // The raw pointer is taken before ownership moves into the store. It stays valid only while
    // the store keeps the item, so removing that item by id or clearing the store ends its use.
    TTimeTemplate* AddNew(const std::string& name, const std::string& desc) {
        auto item = std::make_unique<TTimeTemplate>(test::MakeTemplate(name, desc, 17));
        TTimeTemplate* added = item.get();
        m_store.Add(std::move(item));
        return added;
    }

    // Declared before m_store, so it is destroyed after it: the store is torn down before the
    // folder holding the database file goes away.
    test::TempFolder m_folder;
    db::ConnectionSettings m_settings;
    TTemplatesDB m_store;
};

TEST_F(TemplatesDBTest, NewTemplatesAreInsertedAtRevisionZeroThenWrittenOnceMore) {
    // Quotes, an apostrophe, a semicolon and a non-ASCII letter check that name and description
    // come back byte for byte through both the row columns and the stream.
    TTimeTemplate* item = AddNew("Lab's \"quiet\" hours", "Grün; it's ok");
    ASSERT_TRUE(m_store.Save());
    ASSERT_NE(item->TemplateID(), -1);
    // The first save inserts the row at revision 0 whatever revision the item carried (AddNew
    // passes 17). It leaves the item marked, so the next save writes it a second time.
    EXPECT_EQ(item->Revision(), 0);
    EXPECT_TRUE(item->Modified()) << "the next save writes it again";
    TTimeTemplate stored = StoredStream(m_settings, item->TemplateID());
    EXPECT_EQ(stored.Revision(), 0);
    EXPECT_EQ(stored.TemplateName(), "Lab's \"quiet\" hours");
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT Revision FROM Templates"), 0);

    // The second save writes the row again, moves both stream and column from 0 to 1, and clears
    // the mark.
    ASSERT_TRUE(m_store.Save());
    EXPECT_EQ(item->Revision(), 1);
    EXPECT_FALSE(item->Modified());
    EXPECT_EQ(StoredStream(m_settings, item->TemplateID()).Revision(), 1);
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT Revision FROM Templates"), 1)
        << "the column follows the stream";

    ASSERT_TRUE(m_store.Save()); // nothing changed: nothing written
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT Revision FROM Templates"), 1);

    // The test marks the item itself after editing the URL list. Only marked items are written, as
    // the unchanged save above shows, and this write takes the revision from 1 to 2.
    item->URLs().push_back("new.example");
    item->SetModified(true);
    ASSERT_TRUE(m_store.Save());
    EXPECT_EQ(StoredStream(m_settings, item->TemplateID()).URLs().back(), "new.example");
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT Revision FROM Templates"), 2);

    // A second store on the same database reads back what the first wrote: the same key, revision
    // 2, the added URL, and an unmarked item.
    TTemplatesDB other;
    other.SetConnection(m_settings);
    ASSERT_TRUE(other.Load()) << other.LastError();
    ASSERT_EQ(other.Count(), 1);
    const TTimeTemplate* loaded = other.Items(0);
    EXPECT_EQ(loaded->TemplateName(), "Lab's \"quiet\" hours");
    EXPECT_EQ(loaded->TemplateDesc(), "Grün; it's ok");
    EXPECT_EQ(loaded->TemplateID(), item->TemplateID());
    EXPECT_EQ(loaded->Revision(), 2);
    EXPECT_EQ(loaded->URLs(), item->URLs());
    EXPECT_FALSE(loaded->Modified());
}

TEST_F(TemplatesDBTest, SameNameDifferentDescriptionsCoexist) {
    AddNew("Lab", "morning");
    AddNew("Lab", "evening");
    ASSERT_TRUE(m_store.Save());
    TTemplatesDB other;
    other.SetConnection(m_settings);
    ASSERT_TRUE(other.Load());
    ASSERT_EQ(other.Count(), 2);
    // Both rows are stored with distinct keys, because name alone does not identify a row of the
    // table.
    ASSERT_NE(other.FindByNameAndDesc("Lab", "evening"), nullptr);
    EXPECT_NE(other.FindByNameAndDesc("Lab", "morning")->TemplateID(),
              other.FindByNameAndDesc("Lab", "evening")->TemplateID());
}

TEST_F(TemplatesDBTest, LoadTakesTheStreamsValuesOrTheRowsWhenTheStreamIsDamaged) {
    // The row's columns and its stream disagree here, and Load must take name, description and
    // revision 6 from the stream.
    const std::int64_t good = test::InsertTemplateRow(
        m_settings, "Row name", "Row desc",
        test::StreamOf(test::MakeTemplate("Stream name", "Stream desc", 6)));
    // Thirty filler bytes that are not a template stream; the update below then replaces them with
    // a single zero byte.
    const std::int64_t damaged =
        test::InsertTemplateRow(m_settings, "Damaged", "Row desc", std::string(30, '\x37'));
    test::RunSql(m_settings, {"UPDATE Templates SET Data = x'00' WHERE TemplateID = " +
                              std::to_string(damaged)}); // revision 1
    ASSERT_TRUE(m_store.Load()) << m_store.LastError();
    ASSERT_EQ(m_store.Count(), 2);
    const TTimeTemplate* fromStream = m_store.FindByID(static_cast<std::int32_t>(good));
    ASSERT_NE(fromStream, nullptr);
    EXPECT_EQ(fromStream->TemplateName(), "Stream name");
    EXPECT_EQ(fromStream->TemplateDesc(), "Stream desc");
    EXPECT_EQ(fromStream->Revision(), 6);
    // When the stream cannot be read, the template is built from the row instead: name and
    // revision from the columns, no URLs, and every segment of every day disallowed.
    const TTimeTemplate* fromRow = m_store.FindByID(static_cast<std::int32_t>(damaged));
    ASSERT_NE(fromRow, nullptr);
    EXPECT_EQ(fromRow->TemplateName(), "Damaged");
    EXPECT_EQ(fromRow->Revision(), 1);
    EXPECT_TRUE(fromRow->URLs().empty());
    // Checks all 48 segments of each of the DayCount days.
    for (int day = 0; day < TTimeTemplate::DayCount; ++day)
        for (int segment = 0; segment < 48; ++segment)
            ASSERT_FALSE(fromRow->Days(day)->IsAllowed(segment));
}

TEST_F(TemplatesDBTest, LoadReportsAnInaccessibleTable) {
    test::RunSql(m_settings, {"DROP TABLE Templates"});
    AddNew("stale", "");
    // With the table gone, Load fails and also empties the list, dropping the item added just
    // before.
    EXPECT_FALSE(m_store.Load());
    EXPECT_EQ(m_store.Count(), 0);
    // rfind with position 0 can only match at the start, so this checks that the message begins
    // with the prefix.
    EXPECT_EQ(m_store.LastError().rfind("Cannot access templates table (", 0), 0u)
        << m_store.LastError();

    TTemplatesDB unreachable;
    // A database file that does not exist gives an error that names the file.
    unreachable.SetConnection(test::EmbeddedSettings(m_folder.File("missing.fdb")));
    EXPECT_FALSE(unreachable.Load());
    EXPECT_NE(unreachable.LastError().find("missing.fdb"), std::string::npos);
}

TEST_F(TemplatesDBTest, DeleteRemovesTheRowOnly) {
    TTimeTemplate* keep = AddNew("keep", "");
    TTimeTemplate* drop = AddNew("drop", "");
    ASSERT_TRUE(m_store.Save());
    // DeleteFromDB touches only the table; the item stays in the list until the caller removes it.
    m_store.DeleteFromDB(drop->TemplateID());
    EXPECT_EQ(m_store.Count(), 2) << "the list is the caller's to change";
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT COUNT(*) FROM Templates"), 1);
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT TemplateID FROM Templates"), keep->TemplateID());
}

TEST_F(TemplatesDBTest, ErrorsStopTheSaveAndReachTheCaller) {
    TTimeTemplate* first = AddNew("first", "");
    TTimeTemplate* second = AddNew("second", "");
    // Two saves leave both items written at revision 1 and unmarked, so both rows are in step
    // before the first one's row is deleted behind the store's back.
    ASSERT_TRUE(m_store.Save());
    ASSERT_TRUE(m_store.Save()); // both written once more, unmarked
    // A changed template whose row another console deleted is not silently lost.
    first->SetModified(true);
    second->SetModified(true);
    test::RunSql(m_settings, {"DELETE FROM Templates WHERE TemplateID = " +
                              std::to_string(first->TemplateID())});
    // Any exception of type db::DbError, or of a type derived from it, satisfies this check. Items
    // are written in list order and the first failure ends the save, so the second item is never
    // reached and stays marked.
    EXPECT_THROW(m_store.Save(), db::DbError);
    EXPECT_TRUE(second->Modified()) << "the walk stops at the failing template";

    // A 300-character name does not fit. With the deleted-row item removed first, this insert is
    // the only write that fails, and the item keeps the id -1 of an unsaved template.
    TTimeTemplate* tooLong = AddNew(std::string(300, 'n'), "");
    m_store.RemoveByID(static_cast<std::int32_t>(first->TemplateID()));
    EXPECT_THROW(m_store.Save(), db::DbError);
    EXPECT_EQ(tooLong->TemplateID(), -1);
}

// Two consoles hold the same template; both change it. The later save must
// not silently replace what the first one wrote.
class TemplatesDBConflictTest : public TemplatesDBTest {
protected:
    void SetUp() override {
        TemplatesDBTest::SetUp();
        // The shared row starts from a stream of revision 0, and both stores load it, so each
        // holds the same template at the same revision.
        m_id = test::InsertTemplateRow(m_settings, "Lab", "rooms",
                                       test::StreamOf(test::MakeTemplate("Lab", "rooms", 0)));
        for (TTemplatesDB* store : {&m_store, &m_other}) {
            store->SetConnection(m_settings);
            ASSERT_TRUE(store->Load()) << store->LastError();
        }
    }

    // Dereferences without a check, so it may only be used on a store that has loaded the row with
    // key m_id.
    TTimeTemplate& Lab(TTemplatesDB& store) {
        return *store.FindByID(static_cast<std::int32_t>(m_id));
    }
    // Also marks the item, since Save writes only marked items.
    static void AddSite(TTimeTemplate& item, const std::string& site) {
        item.URLs().push_back(site);
        item.SetModified(true);
    }

    TTemplatesDB m_other;
    std::int64_t m_id = -1;
};

TEST_F(TemplatesDBConflictTest, TheLaterSaveReportsTheConflictAndWritesNothing) {
    AddSite(Lab(m_store), "first.example");
    ASSERT_TRUE(m_store.Save());
    AddSite(Lab(m_other), "second.example");
    // m_other still holds revision 0, while the first store's save has moved the row to 1.
    const std::int32_t revisionBefore = Lab(m_other).Revision();
    try {
        // The revision mismatch makes this save throw TemplateConflictError. The error names the
        // template and its key, and reports that the row still exists.
        m_other.Save();
        FAIL() << "the second save overwrote the first";
    } catch (const TemplateConflictError& conflict) {
        EXPECT_EQ(conflict.TemplateName(), "Lab");
        EXPECT_EQ(conflict.TemplateID(), m_id);
        EXPECT_FALSE(conflict.RowDeleted());
    }
    // The row keeps the first console's list: the URL that MakeTemplate starts with, then
    // first.example.
    EXPECT_EQ(StoredStream(m_settings, m_id).URLs(),
              (std::vector<std::string>{"example.org", "first.example"}));
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT Revision FROM Templates"), 1);
    // The loser keeps its edit, unwritten, and trying again changes nothing.
    EXPECT_TRUE(Lab(m_other).Modified());
    EXPECT_EQ(Lab(m_other).Revision(), revisionBefore);
    // Repeating the save without a reload conflicts again and still writes nothing.
    EXPECT_THROW(m_other.Save(), TemplateConflictError);
    EXPECT_EQ(StoredStream(m_settings, m_id).URLs().back(), "first.example");

    // After a reload it sees the first console's version and can build on it.
    ASSERT_TRUE(m_other.Load());
    // After the reload m_other holds revision 1, so its next save goes through and moves the row
    // to 2.
    EXPECT_EQ(Lab(m_other).URLs().back(), "first.example");
    AddSite(Lab(m_other), "second.example");
    ASSERT_TRUE(m_other.Save());
    EXPECT_EQ(StoredStream(m_settings, m_id).URLs(),
              (std::vector<std::string>{"example.org", "first.example", "second.example"}));
    EXPECT_EQ(StoredStream(m_settings, m_id).Revision(), 2);
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT Revision FROM Templates"), 2);
}

TEST_F(TemplatesDBConflictTest, RowsChangedOrDeletedByAnyWriterAreConflicts) {
    struct Case {
        std::string name;
        std::string sql;
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"another program's write", "UPDATE Templates SET Data = x'00' WHERE TemplateID = ", false},
        {"a deletion", "DELETE FROM Templates WHERE TemplateID = ", true},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE tags every failure in this pass with the case name.
        SCOPED_TRACE(c.name);
        // Reload first so the store holds the row's current revision, then let an outside writer
        // change or delete the row.
        ASSERT_TRUE(m_store.Load());
        // The UPDATE leaves an unreadable one-byte stream, so the next pass's Load rebuilds the
        // template from the row columns.
        test::RunSql(m_settings, {c.sql + std::to_string(m_id)});
        AddSite(Lab(m_store), "mine.example");
        try {
            m_store.Save();
            // ADD_FAILURE records the failure and lets the loop go on to the next case, whereas
            // FAIL would return from the test.
            ADD_FAILURE() << "saved over " << c.name;
        } catch (const TemplateConflictError& conflict) {
            EXPECT_EQ(conflict.RowDeleted(), c.deleted);
        }
    }
}

TEST_F(TemplatesDBConflictTest, SavesOfOneStoreFollowTheirOwnWrites) {
    // Each write moves the row's revision on; the store must expect its own.
    for (int round = 0; round < 3; ++round) {
        AddSite(Lab(m_store), "round" + std::to_string(round) + ".example");
        // Each save moves the row on by one and the store's item follows, so the next round
        // expects the new revision. Three rounds take the row from 0 to 3.
        ASSERT_NO_THROW(m_store.Save()) << "round " << round;
    }
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT Revision FROM Templates"), 3);
    AddSite(Lab(m_other), "stale.example");
    // m_other still holds revision 0, so its save conflicts.
    EXPECT_THROW(m_other.Save(), TemplateConflictError);
}

} // namespace
} // namespace horalis
