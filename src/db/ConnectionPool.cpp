/*
 * Hands out pooled attachments through ConnectionLease and takes them back through GiveBack.
 * m_mutex guards only the idle list, so pings, attaches and detaches run unlocked.
 */
#include "db/ConnectionPool.h"

#include "db/DbError.h"

namespace horalis::db {

ConnectionPool::ConnectionPool(ConnectionSettings settings, std::size_t maxIdle,
                               std::chrono::seconds pingAfterIdle)
    : m_settings(std::move(settings)), m_maxIdle(maxIdle), m_pingAfterIdle(pingAfterIdle) {}

ConnectionPool::~ConnectionPool() {
    Clear();
}

ConnectionLease ConnectionPool::Acquire() {
    for (;;) {
        Idle idle;
        {
            std::lock_guard lock(m_mutex);
            if (m_idle.empty())
                break;
            // Taking from the back reuses the most recently returned attachment first.
            idle = std::move(m_idle.back());
            m_idle.pop_back();
        }
        // With the default 30 s, an attachment idle for 10 s is handed out at once; one idle for
        // 45 s is pinged first.
        if (std::chrono::steady_clock::now() - idle.since < m_pingAfterIdle)
            return ConnectionLease(*this, std::move(idle.connection));
        try {
            idle.connection->Ping();
            return ConnectionLease(*this, std::move(idle.connection));
        } catch (const DbError&) {
            idle.connection->Detach(); // gone: try the next one, or a new one
        }
    }
    auto connection = std::make_unique<Connection>();
    // Attach failures propagate as DbError to the caller.
    connection->Attach(m_settings);
    return ConnectionLease(*this, std::move(connection));
}

void ConnectionPool::GiveBack(std::unique_ptr<Connection> connection, bool reusable) noexcept {
    if (reusable && connection->IsOpen()) {
        std::lock_guard lock(m_mutex);
        if (m_idle.size() < m_maxIdle) {
            m_idle.push_back(Idle{std::move(connection), std::chrono::steady_clock::now()});
            return;
        }
    }
    // A lease marked by Discard, a closed connection or a full pool ends here; Detach never
    // throws, as noexcept requires.
    connection->Detach();
}

std::size_t ConnectionPool::IdleCount() const {
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

void ConnectionPool::Clear() {
    std::vector<Idle> closing;
    {
        std::lock_guard lock(m_mutex);
        closing.swap(m_idle);
    }
    for (Idle& idle : closing)
        idle.connection->Detach();
}

} // namespace horalis::db
