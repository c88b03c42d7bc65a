#pragma once

#include "console/ui/TimeGrid.h"

#include <QAccessibleWidget>
#include <QPointer>

#include <optional>
#include <unordered_map>

namespace horalis {

// Makes QAccessible describe every TTimeGrid with TimeGridAccessible; any
// number of calls install it once.
void InstallTimeGridAccessibility();

// The grid for screen readers: a table whose children are its cells, row by
// row (Sunday's first), the focus child being the keyboard's focus cell.
class TimeGridAccessible : public QAccessibleWidget {
public:
    explicit TimeGridAccessible(TTimeGrid* grid);
    ~TimeGridAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

private:
    TTimeGrid* Grid() const;

    // The cell interfaces made so far, by index; QAccessible owns them
    // until this interface deletes them.
    mutable std::unordered_map<int, QAccessible::Id> m_cells;
};

// One cell: named after its day, time span and state, checked when allowed,
// with a toggle action that works like a click.
class TimeGridCellAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TimeGridCellAccessible(TTimeGrid* grid, int index);

    bool isValid() const override;
    QObject* object() const override;
    QWindow* window() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text type, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

private:
    // The cell this index names now; none once the grid has fewer cells.
    std::optional<TTimeGrid::Cell> Cell() const;

    QPointer<TTimeGrid> m_grid;
    int m_index;
};

} // namespace horalis
