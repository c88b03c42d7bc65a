/*
 * Serves the users grid to Qt views. Each row is a TUser taken from the base model, shown in three
 * columns. The template column's text, sort key and tooltip are worked out from the manager's
 * template list.
 */
#include "console/ui/UserGridModel.h"

#include "console/data/MPManager.h"
#include "console/data/User.h"
#include "console/ui/ConsolePictures.h"

namespace horalis {

UserGridModel::UserGridModel(TMPManager& manager, QObject* parent)
    : ItemGridModel<TUser>(parent), m_manager(manager)
{
}

int UserGridModel::columnCount(const QModelIndex& parent) const
{
    // Only the invisible root has columns, so the model stays a flat table with no child rows.
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UserGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case UserColumn:
        return tr("User");
    case FullNameColumn:
        return tr("Full Name");
    case TemplateColumn:
        return tr("Template");
    }
    return {};
}

QVariant UserGridModel::data(const QModelIndex& index, int role) const
{
    const TUser* user = ItemAt(index.row());
    // A row the base model holds no item for gives an empty value for every column and role.
    if (user == nullptr)
        return {};
    switch (index.column()) {
    case UserColumn:
        if (role == Qt::DisplayRole || role == SortRole)
            return QString::fromStdString(user->UserName());
        if (role == Qt::DecorationRole)
            return UserIcon();
        break;
    case FullNameColumn:
        if (role == Qt::DisplayRole || role == SortRole)
            return QString::fromStdString(user->FullName());
        break;
    case TemplateColumn: {
        if (role != Qt::DisplayRole && role != SortRole && role != Qt::ToolTipRole)
            break;
        // The template cell is looked up only for the three roles it answers, and only after the
        // role check above.
        const TemplateCell cell = TemplateCellOf(m_manager.Templates(), user->TemplateID());
        // SortRole uses sortText, so the column can sort in an order other than the text it shows;
        // any other role that reaches here is the tooltip.
        return role == Qt::DisplayRole ? cell.text : role == SortRole ? cell.sortText : cell.hint;
    }
    }
    return {};
}

} // namespace horalis
