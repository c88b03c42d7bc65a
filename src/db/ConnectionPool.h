#pragma once

#include "db/ConnectionProvider.h"
#include "db/ConnectionSettings.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace horalis::db {

// Keeps attachments open between leases, so that a request does not pay for
// attaching (several milliseconds) every time. Thread-safe. A lease gets an
// idle attachment when there is one, else a new one; at most `maxIdle` are
// kept when they come back. An attachment that has been idle for a while is
// pinged before it is handed out, and one whose holder saw it fail is closed,
// so a restarted database server costs no failed request. All leases must
// end before the pool does.
class ConnectionPool : public IConnectionProvider {
public:
    explicit ConnectionPool(ConnectionSettings settings, std::size_t maxIdle = 8,
                            std::chrono::seconds pingAfterIdle = std::chrono::seconds(30));
    ~ConnectionPool() override;

    ConnectionLease Acquire() override;
    const ConnectionSettings& Settings() const { return m_settings; }
    std::size_t IdleCount() const;
    // Closes every idle attachment.
    void Clear();

protected:
    void GiveBack(std::unique_ptr<Connection> connection, bool reusable) noexcept override;

private:
    struct Idle {
        std::unique_ptr<Connection> connection;
        std::chrono::steady_clock::time_point since;
    };

    const ConnectionSettings m_settings;
    const std::size_t m_maxIdle;
    const std::chrono::seconds m_pingAfterIdle;
    mutable std::mutex m_mutex; // guards m_idle
    std::vector<Idle> m_idle;
};

} // namespace horalis::db
