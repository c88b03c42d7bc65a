/*
 * Keeps the Templates table in the inherited list. Load replaces the list with the table's rows
 * and records each row's Revision column in m_rowRevisions. Save walks the list, inserting
 * templates whose ID is -1 and updating modified ones, each in its own committed transaction. Each
 * update is guarded by the recorded revision: when no row is written, it ends in
 * TemplateConflictError rather than overwriting another writer's change. Every database error
 * passes through DropIfLost, so a lost connection is attached anew on next use.
 */
#include "console/data/TemplatesDB.h"

#include "core/ByteStream.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "db/Transaction.h"

namespace horalis {

namespace {

// A template that cannot be serialised is reported as a db::DbError, so Save's catch covers it
// too.
std::string StreamOf(const TTimeTemplate& item) {
    std::string bytes;
    ByteWriter writer(bytes);
    if (!item.SaveToStream(writer))
        throw db::DbError("Cannot write the stream of template " + item.TemplateName());
    return bytes;
}

} // namespace

TemplateConflictError::TemplateConflictError(std::string templateName, std::int64_t templateID,
                                             bool rowDeleted)
    : db::DbError(rowDeleted ? "Template " + templateName + " is no longer in the database"
                             : "Template " + templateName +
                                   " was changed in the database since it was read"),
      m_templateName(std::move(templateName)), m_templateID(templateID), m_rowDeleted(rowDeleted) {}

void TTemplatesDB::SetConnection(const db::ConnectionSettings& settings) {
    m_connection.SetSettings(settings);
}

bool TTemplatesDB::Load() {
    // The list is cleared first, so after an error it holds only the rows read before it.
    Clear();
    m_rowRevisions.clear();
    m_lastError.clear();
    try {
        db::Transaction transaction(m_connection.Open(),
                                    db::TransactionOptions::ReadOnlyReadCommitted());
        db::Statement query(transaction, "Select * FROM Templates");
        query.Open();
        while (query.Fetch()) {
            auto item = NewTemplate();
            item->SetTemplateID(query.GetInt64("TemplateID"));
            item->SetTemplateName(query.GetText("TemplateName"));
            item->SetTemplateDesc(query.GetText("TemplateDesc"));
            const auto rowRevision = static_cast<std::int32_t>(query.GetInt64("Revision"));
            item->SetRevision(rowRevision);
            // The row's revision is recorded before LoadFromStream, which may replace the item's
            // own revision; the update guard compares with this row value.
            m_rowRevisions[item->TemplateID()] = rowRevision;
            const std::string data = query.GetBlob("Data");
            try {
                ByteReader reader(data);
                item->LoadFromStream(reader);
            } catch (const StreamReadError&) {
                // A damaged stream: keep what could be read.
            }
            // A freshly read template counts as unchanged, so Save skips it until it is edited.
            item->SetModified(false);
            Add(std::move(item));
        }
        query.Close();
        transaction.Commit();
        return true;
    } catch (const db::DbError& error) {
        m_lastError = std::string("Cannot access templates table (") + error.what() + ")";
        m_connection.DropIfLost(error);
        return false;
    }
}

bool TTemplatesDB::Save() {
    try {
        // Each Insert or Update commits on its own, so templates written before a failure stay
        // written.
        for (const auto& item : m_items) {
            if (item->TemplateID() == -1)
                Insert(*item);
            else if (item->Modified())
                Update(*item);
        }
        return true;
    } catch (const db::DbError& error) {
        m_connection.DropIfLost(error);
        throw;
    }
}

void TTemplatesDB::Insert(TTimeTemplate& item) {
    // Revision 0 is set before the stream is built, so the stream carries it.
    item.SetRevision(0);
    const std::string data = StreamOf(item);
    db::Transaction transaction(m_connection.Open(),
                                db::TransactionOptions::ReadWriteReadCommitted());
    // The key comes back from the insert itself: reading the generator
    // afterwards could see another console's insert.
    db::Statement insert(transaction, "INSERT INTO Templates (TemplateName, TemplateDesc, Data) "
                                      "VALUES (?, ?, ?) RETURNING TemplateID, Revision");
    insert.BindText(0, item.TemplateName())
        .BindText(1, item.TemplateDesc())
        .BindBlob(2, data)
        .Execute();
    const std::int64_t id = insert.GetInt64("TemplateID");
    const auto rowRevision = static_cast<std::int32_t>(insert.GetInt64("Revision"));
    transaction.Commit();
    item.SetTemplateID(id);
    // The stream was built before the new ID was set. This mark makes the next Save write the
    // template once more through Update.
    item.SetModified(true);
    m_rowRevisions[id] = rowRevision;
}

void TTemplatesDB::Update(TTimeTemplate& item) {
    const std::int32_t revision = item.Revision();
    const std::int64_t id = item.TemplateID();
    // The revision is raised before streaming, so the stored stream carries the new value; the
    // catch restores the old one.
    item.SetRevision(revision + 1);
    try {
        const std::string data = StreamOf(item);
        db::Transaction transaction(m_connection.Open(),
                                    db::TransactionOptions::ReadWriteReadCommitted());
        const auto known = m_rowRevisions.find(id);
        // A template this store never read or wrote (handed in with a key of
        // its own) has no revision to compare with.
        db::Statement update(transaction,
                             known == m_rowRevisions.end()
                                 ? "UPDATE Templates SET TemplateName=?, TemplateDesc=?, Data=? "
                                   "WHERE (TemplateID=?)"
                                 : "UPDATE Templates SET TemplateName=?, TemplateDesc=?, Data=? "
                                   "WHERE (TemplateID=?) AND (Revision=?)");
        update.BindText(0, item.TemplateName())
            .BindText(1, item.TemplateDesc())
            .BindBlob(2, data)
            .BindInt64(3, id);
        if (known != m_rowRevisions.end())
            update.BindInt64(4, known->second);
        // Zero rows written means the row is gone or holds a revision other than the recorded one.
        const bool written = update.Execute() != 0;

        // Read back in the same transaction, the result tells a deleted row from a changed one. On
        // success it also gives the revision the database now holds.
        db::Statement reread(transaction, "SELECT Revision FROM Templates WHERE TemplateID=?");
        reread.BindInt64(0, id).Open();
        const bool rowExists = reread.Fetch();
        const auto rowRevision = rowExists ? static_cast<std::int32_t>(reread.GetInt64(0u)) : 0;
        reread.Close();
        // Thrown before Commit, so nothing of this template is committed.
        if (!written)
            throw TemplateConflictError(item.TemplateName(), id, !rowExists);
        transaction.Commit();
        item.SetModified(false);
        // The next guarded update of this template compares with this value.
        m_rowRevisions[id] = rowRevision;
    } catch (...) {
        // Not written: the next attempt raises the revision from the same value.
        item.SetRevision(revision);
        // Update does not call DropIfLost itself; Save's catch does.
        throw;
    }
}

// Neither the list nor m_rowRevisions is changed here.
void TTemplatesDB::DeleteFromDB(std::int64_t id) {
    try {
        db::Transaction transaction(m_connection.Open(),
                                    db::TransactionOptions::ReadWriteReadCommitted());
        db::Statement(transaction, "DELETE FROM TEMPLATES WHERE TEMPLATEID=?")
            .BindInt64(0, id)
            .Execute();
        transaction.Commit();
    } catch (const db::DbError& error) {
        m_connection.DropIfLost(error);
        throw;
    }
}

} // namespace horalis
