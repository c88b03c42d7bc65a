/*
 * Draws and drives the option tree, a QTreeView over a TOptionsModel that reads the tree's own
 * TOptions; each row is painted here with a full-width hot or selected background, an optional
 * image and elided text. Structural changes to the options arrive through BeginUpdate/EndUpdate,
 * which nest and reset the model once at the outermost end, after which the last selected option's
 * row and, when asked, the expanded groups are put back. A change to a single option repaints just
 * its row through the model. Only a mouse press selects: a press on a disabled option is quietly
 * reverted to the previous selection, and any other press records the option and emits
 * OptionSelected. The hot row follows the mouse and is cleared when the mouse leaves the viewport.
 */
#include "console/ui/OptionTree.h"

#include "console/ui/OptionsModel.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStyleOption>

#include <functional>

namespace horalis {

namespace {

// Width of one nesting level; drawRow puts the branch indicator in the Indent-wide strip left of
// each cell.
constexpr int Indent = 12;
constexpr int Margin = 4;     // between the branch area and the image
constexpr int TextMargin = 4; // between the image (or the margin) and the text
// Images are drawn 16 by 16 and centred vertically, e.g. a 24-pixel row puts the image (24 - 16) /
// 2 = 4 pixels below the cell top.
constexpr int ImageSize = 16;

// Light green where the display shows it as such, plain green on displays
// of few colours.
QColor DefaultActiveColor(const QWidget& widget) {
    const QScreen* screen = widget.screen();
    // A depth of 15 bits or less counts as a display of few colours; a widget with no screen yet
    // falls through to the light green.
    if (screen != nullptr && screen->depth() <= 15)
        return QColor(0, 128, 0);
    return QColor(192, 220, 192);
}

// Visits the options in tree order (each option before its children) until
// `visit` returns true; gives that option.
TOption* FindInTree(const TOptions& options, const std::function<bool(const TOption&)>& visit) {
    for (int i = 0; i < options.Count(); ++i) {
        TOption* option = options.Item(i);
        if (visit(*option))
            return option;
        // Depth first: an option's children are searched before its next sibling, so for A (with
        // child A1) and B the order is A, A1, B.
        if (TOption* found = FindInTree(option->Items(), visit))
            return found;
    }
    return nullptr;
}

// True when the option is the ancestor itself or lies anywhere below it; a null option gives
// false.
bool IsWithin(const TOption* option, const TOption& ancestor) {
    while (option != nullptr) {
        if (option == &ancestor)
            return true;
        // Climbs one level through the collection's owning option; the top collection has none,
        // which ends the loop.
        option = option->Collection() != nullptr ? option->Collection()->ParentOption() : nullptr;
    }
    return false;
}

} // namespace

TOptionTree::TOptionTree(QWidget* parent)
    : QTreeView(parent), m_options(std::make_unique<TOptions>(this, nullptr)) {
    // The model reads m_options, which the initializer list has already built.
    m_model = new TOptionsModel(*m_options, this);
    m_model->SetRowHeight(m_optionHeight);
    setModel(m_model);

    QFont face(QStringLiteral("MS Shell Dlg 2"));
    face.setPointSize(8);
    setFont(face);

    setHeaderHidden(true);
    header()->setStretchLastSection(true);
    setIndentation(Indent);
    setUniformRowHeights(true);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With no focus and keyPressEvent ignoring keys, there is no keyboard navigation; selection
    // comes only from presses (see selectionCommand).
    setFocusPolicy(Qt::NoFocus);
    // Mouse tracking delivers mouseMoveEvent without a pressed button, which is what drives the
    // hot row.
    setMouseTracking(true);
    setIconSize(QSize(ImageSize, ImageSize));

    m_activeColor = DefaultActiveColor(*this);
    const QPalette& colours = palette();
    m_enabledTextColor = colours.color(QPalette::Active, QPalette::Text);
    m_disabledTextColor = colours.color(QPalette::Disabled, QPalette::Text);
    // The selected and hot text colours start equal to the palette's text colours; only the
    // setters make them differ.
    m_selectedTextColor = m_enabledTextColor;
    m_enabledHotTextColor = m_enabledTextColor;
    m_disabledHotTextColor = m_disabledTextColor;

    resize(100, 200);
}

TOptionTree::~TOptionTree() {
    // Checked by EndUpdate and OptionChanged, which then leave the model and the view alone.
    m_destroying = true;
    // The rows go before the options they read.
    setModel(nullptr);
    delete m_model;
}

void TOptionTree::SetImages(const QList<QIcon>& images) {
    m_images = images;
    viewport()->update();
}

void TOptionTree::SetOptionHeight(int height) {
    // A height below 1 or equal to the current one is ignored; a real change is wrapped in an
    // update, so the rows are rebuilt with the new size hint.
    if (height == m_optionHeight || height < 1)
        return;
    BeginUpdate();
    m_optionHeight = height;
    m_model->SetRowHeight(height);
    EndUpdate();
}

void TOptionTree::SetActiveColor(const QColor& colour) {
    if (colour == m_activeColor)
        return;
    m_activeColor = colour;
    viewport()->update();
}

void TOptionTree::SetExpanded(bool expanded) {
    if (expanded == m_expanded)
        return;
    m_expanded = expanded;
    // Opens or closes every group once; groups the user toggles later are not tracked, but each
    // rebuild with m_expanded set opens them all again.
    if (expanded)
        expandAll();
    else
        collapseAll();
}

namespace {

// Shared by the five text-colour setters: stores the colour and repaints only when it differs.
void SetColour(QColor& member, const QColor& colour, QWidget& viewport) {
    if (colour == member)
        return;
    member = colour;
    viewport.update();
}

} // namespace

void TOptionTree::SetEnabledTextColor(const QColor& colour) {
    SetColour(m_enabledTextColor, colour, *viewport());
}

void TOptionTree::SetDisabledTextColor(const QColor& colour) {
    SetColour(m_disabledTextColor, colour, *viewport());
}

void TOptionTree::SetSelectedTextColor(const QColor& colour) {
    SetColour(m_selectedTextColor, colour, *viewport());
}

void TOptionTree::SetEnabledHotTextColor(const QColor& colour) {
    SetColour(m_enabledHotTextColor, colour, *viewport());
}

void TOptionTree::SetDisabledHotTextColor(const QColor& colour) {
    SetColour(m_disabledHotTextColor, colour, *viewport());
}

TOption* TOptionTree::FindByText(const QString& text) const {
    return FindInTree(*m_options, [&text](const TOption& option) {
        return option.Text().compare(text, Qt::CaseSensitive) == 0;
    });
}

TOption* TOptionTree::FindByTag(int tag) const {
    return FindInTree(*m_options, [tag](const TOption& option) { return option.Tag() == tag; });
}

void TOptionTree::ExpandOption(const TOption* option) {
    // A null option or one outside this tree gives an invalid index, and nothing is expanded.
    const QModelIndex node = NodeOfOption(option);
    if (node.isValid())
        expand(node);
}

void TOptionTree::ClearSelection() {
    // Goes through SelectQuietly, so clearing raises no OptionSelected.
    if (m_lastSelected != nullptr)
        SelectQuietly(NodeOfOption(m_lastSelected), false);
    m_lastSelected = nullptr;
}

QModelIndex TOptionTree::NodeOfOption(const TOption* option) const {
    return m_model->IndexOf(option);
}

TOption* TOptionTree::OptionOfNode(const QModelIndex& node) const {
    return m_model->OptionOf(node);
}

TOption* TOptionTree::HotOption() const {
    return OptionOfNode(m_hotNode);
}

void TOptionTree::BeginUpdate() {
    // Only the outermost call starts a model reset: nested calls take the depth 0, 1, 2 and reset
    // once.
    if (m_updateDepth++ == 0)
        m_model->BeginReset();
}

void TOptionTree::EndUpdate() {
    // At depth 0 an extra EndUpdate does nothing; otherwise only the call that brings the depth
    // back to 0 ends the reset, e.g. 2 to 1 returns, 1 to 0 ends it.
    if (m_updateDepth == 0 || --m_updateDepth > 0)
        return;
    m_model->EndReset();
    if (!m_destroying)
        RestoreAfterRebuild();
}

// A reset forgets the selection and the expanded groups: put back the
// selection of the last selected option, and everything expanded when asked.
void TOptionTree::RestoreAfterRebuild() {
    // OptionRemoving has already cleared m_lastSelected if its option or an ancestor was deleted,
    // so a selection is only put back on an option still present.
    if (m_lastSelected != nullptr)
        SelectQuietly(NodeOfOption(m_lastSelected), true);
    if (m_expanded)
        expandAll();
    viewport()->update();
}

void TOptionTree::OptionChanged(const TOption& option) {
    // Inside an update the rebuild at its end repaints everything.
    if (m_updateDepth == 0 && !m_destroying)
        m_model->OptionChanged(option);
}

void TOptionTree::OptionRemoving(const TOption& option) {
    // Deleting a group deletes its children too, so the selection is forgotten when the selected
    // option is the removed one or any descendant of it.
    if (IsWithin(m_lastSelected, option))
        m_lastSelected = nullptr;
}

void TOptionTree::SelectQuietly(const QModelIndex& node, bool select) {
    if (!node.isValid())
        return;
    // m_quietSelection is set for the length of this call and its former value comes back on
    // return, so nested quiet calls keep it set.
    QScopedValueRollback quiet(m_quietSelection, true);
    selectionModel()->select(
        node, (select ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                  QItemSelectionModel::Rows);
}

QItemSelectionModel::SelectionFlags TOptionTree::selectionCommand(const QModelIndex& index,
                                                                  const QEvent* event) const {
    // Only a press selects: no keys, no dragging over rows, no Ctrl+click
    // that would deselect.
    if (!index.isValid() || event == nullptr || event->type() != QEvent::MouseButtonPress)
        return QItemSelectionModel::NoUpdate;
    // A press replaces any earlier selection with the whole pressed row.
    return QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
}

void TOptionTree::selectionChanged(const QItemSelection& selected,
                                   const QItemSelection& deselected) {
    QTreeView::selectionChanged(selected, deselected);
    // The selected background spans the whole row, beyond the cell Qt repaints.
    viewport()->update();
    // Quiet changes and pure deselections raise nothing.
    if (m_quietSelection || selected.isEmpty())
        return;
    const QModelIndex node = selected.indexes().constFirst();
    TOption* option = OptionOfNode(node);
    if (option == nullptr)
        return;
    // A press on a disabled option is undone quietly: its row is deselected and the previous
    // option's row selected again; with no previous option the index is invalid and nothing is
    // reselected.
    if (!option->Enabled()) {
        SelectQuietly(node, false);
        SelectQuietly(NodeOfOption(m_lastSelected), true);
        return;
    }
    m_lastSelected = option;
    // m_lastSelected is set before the signal, so a handler already sees the option as
    // SelectedOption and can call ClearSelection.
    emit OptionSelected(option);
}

void TOptionTree::keyPressEvent(QKeyEvent* event) {
    // Ignored so the key goes on to the parent widget instead of moving the current row.
    event->ignore();
}

void TOptionTree::mouseMoveEvent(QMouseEvent* event) {
    QTreeView::mouseMoveEvent(event);
    // Every move updates the hot row; a move over empty space below the rows gives an invalid
    // index, which clears it.
    SetHotNode(indexAt(event->position().toPoint()));
}

bool TOptionTree::viewportEvent(QEvent* event) {
    // The mouse leaving the viewport clears the hot row and its pointing cursor.
    if (event->type() == QEvent::Leave)
        SetHotNode({});
    return QTreeView::viewportEvent(event);
}

void TOptionTree::SetHotNode(const QModelIndex& node) {
    if (node == m_hotNode)
        return;
    // The old and the new hot row are repainted across the full width, since the hot background
    // spans the row.
    if (m_hotNode.isValid())
        viewport()->update(RowRect(m_hotNode));
    m_hotNode = node;
    if (node.isValid()) {
        viewport()->update(RowRect(node));
        viewport()->setCursor(Qt::PointingHandCursor);
    } else {
        viewport()->unsetCursor();
    }
}

QRect TOptionTree::RowRect(const QModelIndex& node) const {
    const QRect cell = visualRect(node);
    // Runs from the viewport's left edge to its right edge, so it also covers the indentation that
    // the cell leaves out.
    return QRect(0, cell.top(), viewport()->width(), cell.height());
}

// Disabled takes precedence over selected: a disabled option always uses a disabled colour, while
// an enabled option that is both hot and selected takes the selected colour.
QColor TOptionTree::TextColourOf(const TOption& option, bool hot, bool selected) const {
    if (!option.Enabled())
        return hot ? m_disabledHotTextColor : m_disabledTextColor;
    if (selected)
        return m_selectedTextColor;
    return hot ? m_enabledHotTextColor : m_enabledTextColor;
}

// The whole row is drawn here rather than by the style, so that the hot and
// the selected background reach from edge to edge and no focus frame or tree
// lines appear.
void TOptionTree::drawRow(QPainter* painter, const QStyleOptionViewItem&,
                          const QModelIndex& index) const {
    const TOption* option = OptionOfNode(index);
    if (option == nullptr)
        return;
    const QRect cell = visualRect(index);
    const QRect row = RowRect(index);
    const bool hot = index == m_hotNode;
    const bool selected = selectionModel()->isSelected(index);

    painter->save();
    if (hot || selected) {
        // The active colour is filled first, and the owner's painter may draw on top of it, both
        // only for hot or selected rows.
        painter->fillRect(row, m_activeColor);
        if (OnPaintSelectedBackground)
            OnPaintSelectedBackground(*painter, index, row);
    }
    // Every row gets a separator line in the palette's Button colour along its bottom edge.
    painter->setPen(palette().color(QPalette::Button));
    painter->drawLine(row.left(), row.bottom(), row.right(), row.bottom());

    // The branch indicator is drawn only for rows with children, in the indentation strip left of
    // the cell, and shown open when the row is expanded.
    if (model()->hasChildren(index)) {
        QStyleOption branch;
        branch.initFrom(this);
        branch.rect = QRect(cell.left() - indentation(), cell.top(), indentation(), cell.height());
        branch.state = QStyle::State_Children | QStyle::State_Enabled;
        if (isExpanded(index))
            branch.state |= QStyle::State_Open;
        style()->drawPrimitive(QStyle::PE_IndicatorBranch, &branch, painter, this);
    }

    int x = cell.left() + Margin;
    const int image = option->ImageIndex();
    // An ImageIndex outside the image list, -1 included, draws no image and leaves no gap for one.
    if (image >= 0 && image < m_images.size()) {
        const QRect imageRect(x, cell.top() + (cell.height() - ImageSize) / 2, ImageSize,
                              ImageSize);
        m_images[image].paint(painter, imageRect, Qt::AlignCenter,
                              option->Enabled() ? QIcon::Normal : QIcon::Disabled);
        x += ImageSize;
    }
    // Text starts at cell.left + Margin, + ImageSize when there is an image, + TextMargin; e.g. a
    // cell at 12 with an image puts the text at 12 + 4 + 16 + 4 = 36.
    x += TextMargin;

    QFont face = font();
    // Selected rows are drawn in bold; underline is always switched off.
    face.setBold(selected);
    face.setUnderline(false);
    painter->setFont(face);
    painter->setPen(TextColourOf(*option, hot, selected));
    // The width is clamped at 0 for cells narrower than the margins; text wider than the rectangle
    // is cut with an ellipsis at the right.
    const QRect textRect(x, cell.top(), std::max(0, cell.right() - x - Margin), cell.height());
    const QString text =
        QFontMetrics(face).elidedText(option->Text(), Qt::ElideRight, textRect.width());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}

} // namespace horalis
