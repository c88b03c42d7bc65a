#pragma once

#include <QString>
#include <QTreeWidget>

#include <cstdint>

namespace horalis {

class TTimeTemplate;

// What one row of a template list stands for.
struct TTemplateData {
    QString name;
    QString description;
    // The low 32 bits of TemplateID; -1 for a template not stored yet (and
    // for the picker's "None" row).
    std::int32_t ID = -1;
    // 0 liberal, 1 restrictive.
    std::uint8_t type = 0;

    static TTemplateData Of(const TTimeTemplate& item);
};

// "name (description)", or the name alone when the description is blank.
QString TemplateRowText(const TTemplateData& data);

// The list of templates shared by the templates dialog and the picker: one
// column of rows with the type's image, ordered by name, then description,
// both ignoring case.
class TTemplateList : public QTreeWidget {
    Q_OBJECT
public:
    explicit TTemplateList(QWidget* parent = nullptr);

    // A pinned row stays above the others whatever its text.
    QTreeWidgetItem* AddRow(const TTemplateData& data, bool pinned = false);
    // Replaces a row's data and redraws it.
    void SetRowData(QTreeWidgetItem* row, const TTemplateData& data);
    static TTemplateData RowData(const QTreeWidgetItem* row);

    void Sort();
    // Makes `row` the only selected row, the current one, and scrolls to it.
    void SelectOnly(QTreeWidgetItem* row);

    int RowCount() const { return topLevelItemCount(); }
    QTreeWidgetItem* Row(int index) const { return topLevelItem(index); }
    // The first row with that ID, or null.
    QTreeWidgetItem* FindRow(std::int32_t id) const;
    // The selected rows from top to bottom.
    QList<QTreeWidgetItem*> SelectedRows() const;
};

} // namespace horalis
