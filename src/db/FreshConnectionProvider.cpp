/*
 * Each Acquire attaches a new Connection with the copied settings and leases it; GiveBack always
 * detaches it, whatever the reusable flag.
 */
#include "db/FreshConnectionProvider.h"

namespace horalis::db {

ConnectionLease FreshConnectionProvider::Acquire() {
    auto connection = std::make_unique<Connection>();
    connection->Attach(m_settings);
    return ConnectionLease(*this, std::move(connection));
}

void FreshConnectionProvider::GiveBack(std::unique_ptr<Connection> connection, bool) noexcept {
    connection->Detach();
}

} // namespace horalis::db
