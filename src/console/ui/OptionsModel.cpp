#include "console/ui/OptionsModel.h"

#include "console/ui/OptionsCollection.h"

#include <QSize>

namespace horalis {

TOptionsModel::TOptionsModel(TOptions& root, QObject* parent)
    : QAbstractItemModel(parent), m_root(root) {}

// An index carries the collection it is a row of; the collections live as
// long as the rows, since every change that could free one resets the model.
TOption* TOptionsModel::OptionOf(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<TOptions*>(index.internalPointer())->Item(index.row());
}

QModelIndex TOptionsModel::IndexOf(const TOption* option) const {
    if (option == nullptr || option->Collection() == nullptr)
        return {};
    const TOptions* top = option->Collection();
    while (top->ParentOption() != nullptr) {
        top = top->ParentOption()->Collection();
        if (top == nullptr)
            return {};
    }
    if (top != &m_root)
        return {};
    return createIndex(option->Index(), 0, option->Collection());
}

void TOptionsModel::OptionChanged(const TOption& option) {
    const QModelIndex row = IndexOf(&option);
    if (row.isValid())
        emit dataChanged(row, row);
}

TOptions* TOptionsModel::CollectionOf(const QModelIndex& parent) const {
    if (!parent.isValid())
        return &m_root;
    TOption* option = OptionOf(parent);
    return option != nullptr ? &option->Items() : nullptr;
}

QModelIndex TOptionsModel::index(int row, int column, const QModelIndex& parent) const {
    TOptions* collection = CollectionOf(parent);
    if (column != 0 || collection == nullptr || collection->Item(row) == nullptr)
        return {};
    return createIndex(row, 0, collection);
}

QModelIndex TOptionsModel::parent(const QModelIndex& child) const {
    if (!child.isValid())
        return {};
    const TOption* owner = static_cast<TOptions*>(child.internalPointer())->ParentOption();
    if (owner == nullptr)
        return {};
    return createIndex(owner->Index(), 0, owner->Collection());
}

int TOptionsModel::rowCount(const QModelIndex& parent) const {
    if (parent.column() > 0)
        return 0;
    const TOptions* collection = CollectionOf(parent);
    return collection != nullptr ? collection->Count() : 0;
}

int TOptionsModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant TOptionsModel::data(const QModelIndex& index, int role) const {
    const TOption* option = OptionOf(index);
    if (option == nullptr)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return option->Text();
    case Qt::SizeHintRole:
        return QSize(-1, m_rowHeight);
    default:
        return {};
    }
}

// A disabled option stays selectable here: the tree itself turns a click on
// it away, so that the previous selection comes back without an event.
Qt::ItemFlags TOptionsModel::flags(const QModelIndex& index) const {
    if (OptionOf(index) == nullptr)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

} // namespace horalis
