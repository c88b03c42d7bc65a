#pragma once

#include "console/ui/ItemGridModel.h"

namespace horalis {

class TComputer;
class TMPManager;

// The computers grid: "PC", "Template", "Status".
class ComputerGridModel final : public ItemGridModel<TComputer> {
    Q_OBJECT
public:
    enum Column { PCColumn, TemplateColumn, StatusColumn, ColumnCount };

    ComputerGridModel(TMPManager& manager, QObject* parent = nullptr);

    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    TMPManager& m_manager;
};

// "Agent not Installed", "Installed", or "An old Agent version is installed"
// when the PC reports a version older than the one expected.
QString ComputerStatusText(const TComputer& computer);

} // namespace horalis
