#pragma once

#include <QAbstractItemModel>

namespace horalis {

class TOption;
class TOptions;

// The option tree's rows as Qt sees them. Rows hold nothing of their own: a
// row is its position, and its option is looked up in the collection of its
// parent each time it is asked for, so the rows can never disagree with the
// options. Any change to the collections' structure is a reset (see
// TOptionTree::BeginUpdate).
class TOptionsModel : public QAbstractItemModel {
    Q_OBJECT
public:
    TOptionsModel(TOptions& root, QObject* parent);

    // The option a row shows; null for an invalid row or one of another model.
    TOption* OptionOf(const QModelIndex& index) const;
    // The row of an option; invalid when the option is not under the root.
    QModelIndex IndexOf(const TOption* option) const;

    int RowHeight() const { return m_rowHeight; }
    void SetRowHeight(int height) { m_rowHeight = height; }

    void BeginReset() { beginResetModel(); }
    void EndReset() { endResetModel(); }
    void OptionChanged(const TOption& option);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    TOptions* CollectionOf(const QModelIndex& parent) const;

    TOptions& m_root;
    int m_rowHeight = 24;
};

} // namespace horalis
