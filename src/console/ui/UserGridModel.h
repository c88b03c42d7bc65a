/*
 * Declares the users grid model, a flat table of TUser items whose template column reads the
 * manager's templates. The manager is held by reference, so it must outlive the model.
 */
#pragma once

#include "console/ui/ItemGridModel.h"

namespace horalis {

class TMPManager;
class TUser;

// A users grid: "User", "Full Name", "Template".
class UserGridModel final : public ItemGridModel<TUser> {
    Q_OBJECT
public:
    enum Column { UserColumn, FullNameColumn, TemplateColumn, ColumnCount };

    UserGridModel(TMPManager& manager, QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    TMPManager& m_manager;
};

} // namespace horalis
