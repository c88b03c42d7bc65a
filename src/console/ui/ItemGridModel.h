#pragma once

#include <QAbstractTableModel>
#include <QSortFilterProxyModel>

#include <vector>

namespace horalis {

class TTemplates;

// The role a grid column sorts by (a text compared ignoring case).
inline constexpr int SortRole = Qt::UserRole + 1;

// The rows of a main-window grid: pointers to items of a manager's list, in
// the order they were added; the list owns the items. `Item` is TComputer
// or TUser, `Columns` says what each column shows.
template <class Item>
class ItemGridModel : public QAbstractTableModel {
public:
    explicit ItemGridModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }

    Item* ItemAt(int row) const {
        return row >= 0 && row < rowCount() ? m_rows[static_cast<std::size_t>(row)] : nullptr;
    }
    int RowOf(const Item* item) const {
        for (std::size_t row = 0; row < m_rows.size(); ++row)
            if (m_rows[row] == item)
                return static_cast<int>(row);
        return -1;
    }

    // Replaces every row.
    void SetItems(std::vector<Item*> items) {
        beginResetModel();
        m_rows = std::move(items);
        endResetModel();
    }
    void Append(Item* item) {
        beginInsertRows({}, rowCount(), rowCount());
        m_rows.push_back(item);
        endInsertRows();
    }
    void Remove(const Item* item) {
        const int row = RowOf(item);
        if (row < 0)
            return;
        beginRemoveRows({}, row, row);
        m_rows.erase(m_rows.begin() + row);
        endRemoveRows();
    }
    void Clear() { SetItems({}); }

    // Every cell is drawn again (the items changed under the grid).
    void RefreshAll() {
        if (!m_rows.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }
    void RefreshItem(const Item* item) {
        const int row = RowOf(item);
        if (row >= 0)
            emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    }

private:
    std::vector<Item*> m_rows;
};

// Sorts a grid by the column's SortRole text with the locale's comparison,
// ignoring case.
class GridSortProxy : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;
};

// The "Template" cells of both grids: "None" for no template, else the
// template's name (empty when no template has that ID); sorted as shown,
// with "None" also for an ID no template has; the hint is "No template" or
// the template's description.
struct TemplateCell {
    QString text;
    QString sortText;
    QString hint;
};
TemplateCell TemplateCellOf(const TTemplates& templates, std::int32_t templateId);

} // namespace horalis
