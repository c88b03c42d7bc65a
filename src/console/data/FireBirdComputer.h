#pragma once

#include "console/data/Computer.h"
#include "console/data/StoreConnection.h"

#include <memory>

namespace horalis {

// A computer saved and deleted on the attachment of its list.
class TFireBirdComputer : public TComputer {
public:
    TFireBirdComputer(TMPManager* owner, std::shared_ptr<StoreConnection> connection)
        : TComputer(owner), m_connection(std::move(connection)) {}

    bool Save() override;
    void Delete() override;

    // Runs the update within `transaction` (the list's SaveAll writes all
    // computers in one); the caller commits and then clears Modified.
    void WriteChanges(db::Transaction& transaction);

private:
    std::shared_ptr<StoreConnection> m_connection;
};

} // namespace horalis
