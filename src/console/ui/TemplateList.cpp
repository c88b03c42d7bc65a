/*
 * Shows templates as a flat, one-column list whose rows are TemplateRow items, each keeping its
 * own TTemplateData and drawing its text and icon from it. AddRow, SetRowData and RowData reach
 * that data through plain QTreeWidgetItem pointers, so callers never see the row type. Sort relies
 * on TemplateRow::operator<, which puts pinned rows first and then orders by name and then
 * description, ignoring case. FindRow and SelectedRows scan the top-level rows in order, so their
 * results run from top to bottom.
 */
#include "console/ui/TemplateList.h"

#include "console/ui/TemplatePictures.h"
#include "core/TimeTemplate.h"

#include <QCoreApplication>
#include <QHeaderView>

namespace horalis {

namespace {

// Keeps its data so it can be read back and sorted without parsing the shown text; the pinned flag
// is fixed when the row is made.
class TemplateRow : public QTreeWidgetItem {
public:
    TemplateRow(const TTemplateData& data, bool pinned) : m_pinned(pinned) { SetData(data); }

    const TTemplateData& Data() const { return m_data; }
    // Text and icon are rebuilt from the data on every call, so after SetRowData the row never
    // shows stale text or the wrong kind's picture.
    void SetData(const TTemplateData& data) {
        m_data = data;
        setText(0, TemplateRowText(data));
        setIcon(0, TemplateTypeIcon(data.type));
    }

    // An item of another type falls back to Qt's own comparison. Two pinned rows are ordered among
    // themselves by name and description. Example: "alpha" against "Beta" compares as negative
    // without case, so alpha sorts first despite the capital B.
    bool operator<(const QTreeWidgetItem& other) const override {
        const auto* row = dynamic_cast<const TemplateRow*>(&other);
        if (row == nullptr)
            return QTreeWidgetItem::operator<(other);
        // True only when this row is pinned and the other is not, which in ascending order puts
        // pinned rows on top.
        if (m_pinned != row->m_pinned)
            return m_pinned;
        const int byName = m_data.name.compare(row->m_data.name, Qt::CaseInsensitive);
        if (byName != 0)
            return byName < 0;
        return m_data.description.compare(row->m_data.description, Qt::CaseInsensitive) < 0;
    }

private:
    TTemplateData m_data;
    bool m_pinned;
};

} // namespace

// The ID is narrowed to std::int32_t, the width the row keeps and FindRow searches by.
TTemplateData TTemplateData::Of(const TTimeTemplate& item) {
    return {QString::fromStdString(item.TemplateName()),
            QString::fromStdString(item.TemplateDesc()),
            static_cast<std::int32_t>(item.TemplateID()), item.TemplateType()};
}

QString TemplateRowText(const TTemplateData& data) {
    if (data.description.trimmed().isEmpty())
        return data.name;
    // Goes through translate so a language can reorder the two parts; the two-argument arg fills
    // %1 and %2 in one pass, so a name that itself contains "%2" is not filled again.
    return QCoreApplication::translate("TTemplateList", "%1 (%2)").arg(data.name, data.description);
}

TTemplateList::TTemplateList(QWidget* parent) : QTreeWidget(parent) {
    setColumnCount(1);
    // With no header and no root decoration, the tree looks like a plain list.
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    header()->setStretchLastSection(true);
}

QTreeWidgetItem* TTemplateList::AddRow(const TTemplateData& data, bool pinned) {
    auto* row = new TemplateRow(data, pinned);
    addTopLevelItem(row);
    return row;
}

void TTemplateList::SetRowData(QTreeWidgetItem* row, const TTemplateData& data) {
    if (auto* templateRow = dynamic_cast<TemplateRow*>(row))
        templateRow->SetData(data);
}

TTemplateData TTemplateList::RowData(const QTreeWidgetItem* row) {
    const auto* templateRow = dynamic_cast<const TemplateRow*>(row);
    // A row not made by AddRow yields default data, whose ID is -1.
    return templateRow != nullptr ? templateRow->Data() : TTemplateData{};
}

void TTemplateList::Sort() {
    sortItems(0, Qt::AscendingOrder);
}

void TTemplateList::SelectOnly(QTreeWidgetItem* row) {
    if (row == nullptr)
        return;
    clearSelection();
    setCurrentItem(row);
    row->setSelected(true);
    scrollToItem(row);
    setFocus();
}

QTreeWidgetItem* TTemplateList::FindRow(std::int32_t id) const {
    // A linear scan that copies each row's data out; with duplicate IDs, the topmost row wins.
    for (int i = 0; i < RowCount(); ++i)
        if (RowData(Row(i)).ID == id)
            return Row(i);
    return nullptr;
}

QList<QTreeWidgetItem*> TTemplateList::SelectedRows() const {
    QList<QTreeWidgetItem*> rows;
    for (int i = 0; i < RowCount(); ++i)
        if (Row(i)->isSelected())
            rows.append(Row(i));
    return rows;
}

} // namespace horalis
