#pragma once

#include "console/data/StoreConnection.h"
#include "console/data/UserList.h"

#include <memory>

namespace horalis {

// The user list on the Users table. The list and its users share one
// attachment (see StoreConnection).
class TFirebirdUserList : public TUserList {
public:
    TFirebirdUserList(TMPManager* owner, const db::ConnectionSettings& settings)
        : TUserList(owner), m_connection(std::make_shared<StoreConnection>(settings)) {}

    // Every modified user in one transaction: one wait for the disk, not one
    // per user. When that fails, the users are saved one by one, so each
    // faulty one keeps its own error and the others are written.
    std::size_t SaveAll() override;

protected:
    std::unique_ptr<TUser> NewItem() override;
    bool InsertItem(TUser& item) override;
    bool LoadAll() override;

private:
    std::shared_ptr<StoreConnection> m_connection;
};

} // namespace horalis
