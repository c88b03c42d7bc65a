/*
 * Supplies the computers grid with its three columns. data() fills each cell from the TComputer at
 * that row and from the manager's templates. An agent is flagged as old when the version it
 * reports compares older than the expected version. Busy or queued PCs take precedence in the
 * status icon.
 */
#include "console/ui/ComputerGridModel.h"

#include "console/data/Computer.h"
#include "console/data/MPManager.h"
#include "console/network/UDPComms.h"
#include "console/ui/ConsolePictures.h"

namespace horalis {

namespace {

bool RunsAnOlderAgent(const TComputer& computer)
{
    // An empty reported version means none is known, so the agent is never called old.
    const std::string version = computer.PCInfo().AgentVersion();
    // CompareVersions returns 1 when its second argument is the older one. For example, expected
    // "3.0" against reported "2.9" gives 1.
    return !version.empty() && CompareVersions(computer.PCInfo().ExpectedVersion(), version) == 1;
}

bool QueuedOrBusy(const TComputer& computer)
{
    return computer.Status() == ComputerStatus::Queued || computer.Status() == ComputerStatus::Busy;
}

} // namespace

QString ComputerStatusText(const TComputer& computer)
{
    // The install check comes first, so an old-version warning only applies to a PC that has an
    // agent.
    if (!computer.AgentInstalled())
        return ComputerGridModel::tr("Agent not Installed");
    return RunsAnOlderAgent(computer) ? ComputerGridModel::tr("An old Agent version is installed")
                                      : ComputerGridModel::tr("Installed");
}

ComputerGridModel::ComputerGridModel(TMPManager& manager, QObject* parent)
    : ItemGridModel<TComputer>(parent), m_manager(manager)
{
}

int ComputerGridModel::columnCount(const QModelIndex& parent) const
{
    // The grid is flat: any valid parent has no columns under it.
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant ComputerGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case PCColumn:
        return tr("PC");
    case TemplateColumn:
        return tr("Template");
    case StatusColumn:
        return tr("Status");
    }
    return {};
}

QVariant ComputerGridModel::data(const QModelIndex& index, int role) const
{
    const TComputer* computer = ItemAt(index.row());
    // A row with no item yields an empty value for every column and role.
    if (computer == nullptr)
        return {};
    switch (index.column()) {
    case PCColumn:
        if (role == Qt::DisplayRole || role == SortRole)
            return QString::fromStdString(computer->Name());
        if (role == Qt::DecorationRole)
            return ComputerIcon();
        break;
    case TemplateColumn: {
        if (role != Qt::DisplayRole && role != SortRole && role != Qt::ToolTipRole)
            break;
        const TemplateCell cell = TemplateCellOf(m_manager.Templates(), computer->TemplateID());
        // One TemplateCell feeds display, sort and tooltip. The tooltip role is the only other
        // role that reaches this line.
        return role == Qt::DisplayRole ? cell.text : role == SortRole ? cell.sortText : cell.hint;
    }
    case StatusColumn:
        if (role == Qt::DisplayRole)
            return ComputerStatusText(*computer);
        // Sorting uses the computer's own status text, not the displayed text, so the order can
        // differ from what the column shows.
        if (role == SortRole)
            return QString::fromStdString(computer->StatusText());
        if (role == Qt::DecorationRole) {
            // The busy icon takes precedence: a queued or busy PC with an old agent shows no
            // warning icon.
            if (QueuedOrBusy(*computer))
                return BusyIcon();
            if (computer->AgentInstalled() && RunsAnOlderAgent(*computer))
                return WarningIcon();
        }
        break;
    }
    return {};
}

} // namespace horalis
