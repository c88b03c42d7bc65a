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

    // Writes the values named in `changes` (taken with TakeChanges) within
    // `transaction`; the list's SaveAll writes all computers in one.
    void WriteChanges(db::Transaction& transaction, std::uint32_t changes);

private:
    std::shared_ptr<StoreConnection> m_connection;
};

} // namespace horalis
