#pragma once

#include "db/ConnectionProvider.h"
#include "db/ConnectionSettings.h"

namespace horalis::db {

// Opens a new attachment for every lease and closes it when the lease ends.
// Holds only a copy of the settings, so any number of threads may use one.
class FreshConnectionProvider : public IConnectionProvider {
public:
    explicit FreshConnectionProvider(ConnectionSettings settings)
        : m_settings(std::move(settings)) {}

    ConnectionLease Acquire() override;
    const ConnectionSettings& Settings() const { return m_settings; }

protected:
    void GiveBack(std::unique_ptr<Connection> connection, bool reusable) noexcept override;

private:
    const ConnectionSettings m_settings;
};

} // namespace horalis::db
