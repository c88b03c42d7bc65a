/*
 * Implements the item grids' sort comparison and the text of their Template column.
 */
#include "console/ui/ItemGridModel.h"

#include "console/data/Templates.h"

#include <QCollator>
#include <QCoreApplication>

namespace horalis {

bool GridSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // The collator is built only once, on the first comparison, and then shared by every proxy.
    static const QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator.compare(left.data(SortRole).toString(), right.data(SortRole).toString()) < 0;
}

TemplateCell TemplateCellOf(const TTemplates& templates, std::int32_t templateId)
{
    const QString none = QCoreApplication::translate("MainForm", "None");
    // ID −1 means no template at all. That case gets "None" as both text and sort key, with "No
    // template" as the hint.
    if (templateId == -1)
        return {none, none, QCoreApplication::translate("MainForm", "No template")};
    const TTimeTemplate* item = templates.FindByID(templateId);
    // For an ID no template has, the cell is empty but sorts as "None", and it has no hint.
    if (item == nullptr)
        return {QString(), none, QString()};
    return {QString::fromStdString(item->TemplateName()), QString::fromStdString(item->TemplateName()),
            QString::fromStdString(item->TemplateDesc())};
}

} // namespace horalis
