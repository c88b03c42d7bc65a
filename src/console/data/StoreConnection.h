#pragma once

#include "db/Connection.h"
#include "db/ConnectionSettings.h"

namespace horalis::db {
class DbError;
}

namespace horalis {

// The own database connection of one of the console's stores: its settings
// are copied from the manager's (port included), it is attached on first use
// and kept until the store goes. Used from one thread.
class StoreConnection {
public:
    // Copies the settings; an open connection is closed and reopened with
    // them on next use.
    void SetSettings(const db::ConnectionSettings& settings);
    const db::ConnectionSettings& Settings() const { return m_settings; }

    // The attached connection. Throws db::DbError.
    db::Connection& Open();
    // After `error`: a connection it may have broken is closed, so the next
    // use attaches anew.
    void DropIfLost(const db::DbError& error);

private:
    db::ConnectionSettings m_settings;
    db::Connection m_connection;
};

} // namespace horalis
