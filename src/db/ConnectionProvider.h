#pragma once

#include "db/Connection.h"

#include <memory>

namespace horalis::db {

class IConnectionProvider;

// A connection handed out by a provider, private to its holder until the
// lease ends; then it goes back to the provider. Open transactions and
// statements on it must end first.
class ConnectionLease {
public:
    ConnectionLease(IConnectionProvider& owner, std::unique_ptr<Connection> connection)
        : m_owner(&owner), m_connection(std::move(connection)) {}
    ConnectionLease(ConnectionLease&& other) noexcept
        : m_owner(other.m_owner), m_connection(std::move(other.m_connection)),
          m_reusable(other.m_reusable) {}
    ConnectionLease& operator=(ConnectionLease&&) = delete;
    ConnectionLease(const ConnectionLease&) = delete;
    ~ConnectionLease();

    Connection& operator*() const { return *m_connection; }
    Connection* operator->() const { return m_connection.get(); }

    // The connection failed in a way that may have broken it: it is closed
    // when the lease ends instead of being handed out again.
    void Discard() { m_reusable = false; }

private:
    IConnectionProvider* m_owner;
    std::unique_ptr<Connection> m_connection;
    bool m_reusable = true;
};

// Where a database user gets its connection for one piece of work: a fresh
// attachment each time, or one from a pool. Acquire throws DbError when no
// connection can be opened (with the database's message).
class IConnectionProvider {
public:
    virtual ~IConnectionProvider() = default;
    virtual ConnectionLease Acquire() = 0;

protected:
    friend class ConnectionLease;
    // Takes back a connection; `reusable` false when the holder saw it fail.
    virtual void GiveBack(std::unique_ptr<Connection> connection, bool reusable) noexcept = 0;
};

inline ConnectionLease::~ConnectionLease() {
    if (m_connection)
        m_owner->GiveBack(std::move(m_connection), m_reusable);
}

} // namespace horalis::db
