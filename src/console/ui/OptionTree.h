#pragma once

#include "console/ui/OptionsCollection.h"

#include <QColor>
#include <QIcon>
#include <QList>
#include <QPersistentModelIndex>
#include <QTreeView>

#include <functional>
#include <memory>

namespace horalis {

class TOptionsModel;

// The task list at the side of the console's pages: options grouped under
// headers, each acting like a button. Selecting an option with the mouse
// raises OptionSelected; the window acts on it and calls ClearSelection, so
// the same option can be chosen again. A disabled option cannot be chosen:
// the previous selection stays and nothing is raised.
//
// The tree does not take the keyboard focus and ignores keys: it is a mouse
// shortcut panel, and every option mirrors an action the window also offers
// in its menus and toolbars.
class TOptionTree : public QTreeView {
    Q_OBJECT
public:
    // Paints the background of the hot or selected row over the active colour.
    using BackgroundPainter =
        std::function<void(QPainter& painter, const QModelIndex& node, const QRect& rect)>;

    explicit TOptionTree(QWidget* parent = nullptr);
    ~TOptionTree() override;

    TOptions& Options() { return *m_options; }
    const TOptions& Options() const { return *m_options; }

    // The images options show by their ImageIndex.
    const QList<QIcon>& Images() const { return m_images; }
    void SetImages(const QList<QIcon>& images);

    // Row height in device-independent pixels; a change rebuilds the rows.
    int OptionHeight() const { return m_optionHeight; }
    void SetOptionHeight(int height);
    // Background of the hot and of the selected row.
    QColor ActiveColor() const { return m_activeColor; }
    void SetActiveColor(const QColor& colour);
    // Every group expanded, also after a rebuild.
    bool Expanded() const { return m_expanded; }
    void SetExpanded(bool expanded);

    QColor EnabledTextColor() const { return m_enabledTextColor; }
    void SetEnabledTextColor(const QColor& colour);
    QColor DisabledTextColor() const { return m_disabledTextColor; }
    void SetDisabledTextColor(const QColor& colour);
    QColor SelectedTextColor() const { return m_selectedTextColor; }
    void SetSelectedTextColor(const QColor& colour);
    QColor EnabledHotTextColor() const { return m_enabledHotTextColor; }
    void SetEnabledHotTextColor(const QColor& colour);
    QColor DisabledHotTextColor() const { return m_disabledHotTextColor; }
    void SetDisabledHotTextColor(const QColor& colour);

    // The first option in tree order (each option before its children)
    // with exactly this text (letter case counts) or this tag; null when none.
    TOption* FindByText(const QString& text) const;
    TOption* FindByTag(int tag) const;
    // Expands the option's row; nothing when the option has none.
    void ExpandOption(const TOption* option);
    // Deselects the last selected option and forgets it.
    void ClearSelection();
    // The row that shows the option; invalid when none.
    QModelIndex NodeOfOption(const TOption* option) const;
    TOption* OptionOfNode(const QModelIndex& node) const;
    // The last option selected (and not cleared since); null when none.
    TOption* SelectedOption() const { return m_lastSelected; }
    // The option under the mouse; null when none.
    TOption* HotOption() const;

    // Many changes to the options, one rebuild at the end; nests.
    void BeginUpdate();
    void EndUpdate();

    BackgroundPainter OnPaintSelectedBackground;

signals:
    void OptionSelected(TOption* option);

protected:
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;

private:
    friend class TOptions;
    // Called by the collections.
    void OptionChanged(const TOption& option);
    void OptionRemoving(const TOption& option);

    void RestoreAfterRebuild();
    void SelectQuietly(const QModelIndex& node, bool select);
    void SetHotNode(const QModelIndex& node);
    QRect RowRect(const QModelIndex& node) const;
    QColor TextColourOf(const TOption& option, bool hot, bool selected) const;

    // Declared before the model, which reads them until it is gone.
    std::unique_ptr<TOptions> m_options;
    QList<QIcon> m_images;
    TOptionsModel* m_model = nullptr;

    int m_optionHeight = 24;
    QColor m_activeColor;
    bool m_expanded = false;
    QColor m_enabledTextColor;
    QColor m_disabledTextColor;
    QColor m_selectedTextColor;
    QColor m_enabledHotTextColor;
    QColor m_disabledHotTextColor;

    TOption* m_lastSelected = nullptr;
    QPersistentModelIndex m_hotNode;
    int m_updateDepth = 0;
    // Set while the tree changes the selection itself: no event then.
    bool m_quietSelection = false;
    bool m_destroying = false;
};

} // namespace horalis
