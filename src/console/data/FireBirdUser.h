#pragma once

#include "console/data/StoreConnection.h"
#include "console/data/User.h"

#include <memory>

namespace horalis {

// A user saved and deleted on the attachment of its list.
class TFireBirdUser : public TUser {
public:
    TFireBirdUser(TMPManager* owner, std::shared_ptr<StoreConnection> connection)
        : TUser(owner), m_connection(std::move(connection)) {}

    bool Save() override;
    void Delete() override;

    // Writes the values changed since the last save within `transaction`
    // (the list's SaveAll writes all users in one); the caller commits and
    // then clears Modified.
    void WriteChanges(db::Transaction& transaction);

private:
    std::shared_ptr<StoreConnection> m_connection;
};

} // namespace horalis
