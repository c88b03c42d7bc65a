#include "console/data/TemplatesDB.h"

#include "core/ByteStream.h"
#include "db/DbError.h"
#include "db/Statement.h"
#include "db/Transaction.h"

namespace horalis {

namespace {

std::string StreamOf(const TTimeTemplate& item) {
    std::string bytes;
    ByteWriter writer(bytes);
    if (!item.SaveToStream(writer))
        throw db::DbError("Cannot write the stream of template " + item.TemplateName());
    return bytes;
}

} // namespace

void TTemplatesDB::SetConnection(const db::ConnectionSettings& settings) {
    m_connection.SetSettings(settings);
}

bool TTemplatesDB::Load() {
    Clear();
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
            item->SetRevision(static_cast<std::int32_t>(query.GetInt64("Revision")));
            const std::string data = query.GetBlob("Data");
            try {
                ByteReader reader(data);
                item->LoadFromStream(reader);
            } catch (const StreamReadError&) {
                // A damaged stream: keep what could be read.
            }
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
        for (const auto& item : m_items) {
            if (item->TemplateID() == -1) {
                item->SetRevision(0);
                const std::string data = StreamOf(*item);
                db::Transaction transaction(m_connection.Open(),
                                            db::TransactionOptions::ReadWriteReadCommitted());
                // The key comes back from the insert itself: reading the
                // generator afterwards could see another console's insert.
                db::Statement insert(transaction,
                                     "INSERT INTO Templates (TemplateName, TemplateDesc, Data) "
                                     "VALUES (?, ?, ?) RETURNING TemplateID");
                insert.BindText(0, item->TemplateName())
                    .BindText(1, item->TemplateDesc())
                    .BindBlob(2, data)
                    .Execute();
                const std::int64_t id = insert.GetInt64("TemplateID");
                transaction.Commit();
                item->SetTemplateID(id);
                item->SetModified(true);
            } else if (item->Modified()) {
                item->SetRevision(item->Revision() + 1);
                const std::string data = StreamOf(*item);
                db::Transaction transaction(m_connection.Open(),
                                            db::TransactionOptions::ReadWriteReadCommitted());
                db::Statement update(transaction,
                                     "UPDATE Templates SET TemplateName=?, TemplateDesc=?, "
                                     "Data=? WHERE (TemplateID=?)");
                const std::uint64_t changed = update.BindText(0, item->TemplateName())
                                                  .BindText(1, item->TemplateDesc())
                                                  .BindBlob(2, data)
                                                  .BindInt64(3, item->TemplateID())
                                                  .Execute();
                if (changed == 0)
                    throw db::DbError("Template " + item->TemplateName() +
                                      " is no longer in the database");
                transaction.Commit();
                item->SetModified(false);
            }
        }
        return true;
    } catch (const db::DbError& error) {
        m_connection.DropIfLost(error);
        throw;
    }
}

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
