/*
 * Attaches the connection lazily in Open and detaches it when the settings change or an error
 * reports it lost, so the next Open attaches with the current settings.
 */
#include "console/data/StoreConnection.h"

#include "db/DbError.h"

namespace horalis {

void StoreConnection::SetSettings(const db::ConnectionSettings& settings) {
    m_connection.Detach();
    m_settings = settings;
}

db::Connection& StoreConnection::Open() {
    if (!m_connection.IsOpen())
        m_connection.Attach(m_settings);
    return m_connection;
}

void StoreConnection::DropIfLost(const db::DbError& error) {
    if (error.ConnectionLost())
        m_connection.Detach();
}

} // namespace horalis
