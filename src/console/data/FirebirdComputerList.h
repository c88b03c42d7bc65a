#pragma once

#include "console/data/ComputerList.h"
#include "console/data/StoreConnection.h"

#include <memory>

namespace horalis {

// The computer list on the Computers table. The list and its computers share
// one attachment (see StoreConnection).
class TFirebirdComputerList : public TComputerList {
public:
    TFirebirdComputerList(TMPManager* owner, const db::ConnectionSettings& settings)
        : TComputerList(owner), m_connection(std::make_shared<StoreConnection>(settings)) {}

    // Every modified computer in one transaction: one wait for the disk, not
    // one per computer. When that fails, the computers are saved one by one,
    // so each faulty one keeps its own error and the others are written.
    std::size_t SaveAll() override;

protected:
    std::shared_ptr<TComputer> NewItem() override;
    bool InsertItem(TComputer& item) override;
    bool LoadAll() override;

private:
    std::shared_ptr<StoreConnection> m_connection;
};

} // namespace horalis
