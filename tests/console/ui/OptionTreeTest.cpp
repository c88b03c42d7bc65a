// The option tree: finding options, selecting them with the mouse, and how
// changes to the options reach the rows.
#include "console/ui/OptionTree.h"
#include "console/ui/OptionsModel.h"
#include "console/ui/ProductPictures.h"

#include "WidgetRender.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace horalis {
namespace {

// Appends an option to `options` and sets its fields; image 0 picks the only icon the fixture
// gives the tree, and the default -1 lies outside that list.
TOption* AddOption(TOptions& options, const QString& text, int tag, bool enabled = true,
                   int image = -1) {
    TOption* option = options.Add();
    option->SetText(text);
    option->SetTag(tag);
    option->SetEnabled(enabled);
    option->SetImageIndex(image);
    return option;
}

// The computers page's tree: two groups, one disabled option, and an option
// at the top level after them.
class OptionTreeTest : public ::testing::Test {
protected:
    // Builds the tree inside BeginUpdate/EndUpdate. The top-level rows are Delete (tag -1) with
    // Delete PC (4) and a disabled Delete All PCs (5), then Online PCs (-1) with tags 2, 3, 9 and
    // 14, then Add Users (7). The tests below rely on SetExpanded(true) keeping groups open after
    // rebuilds.
    OptionTreeTest() {
        m_tree.SetImages({ProductIcon()});
        m_tree.BeginUpdate();
        TOption* remove = AddOption(m_tree.Options(), "Delete", -1);
        m_deletePc = AddOption(remove->Items(), "Delete PC", 4, true, 0);
        m_deleteAll = AddOption(remove->Items(), "Delete All PCs", 5, false, 0);
        TOption* online = AddOption(m_tree.Options(), "Online PCs", -1);
        m_install = AddOption(online->Items(), "Install Agent", 2, true, 0);
        AddOption(online->Items(), "Remove Agent", 3);
        AddOption(online->Items(), "Check Agent Status", 9);
        AddOption(online->Items(), "Refresh Template", 14);
        m_addUsers = AddOption(m_tree.Options(), "Add Users", 7);
        m_tree.EndUpdate();
        m_tree.SetExpanded(true);
        m_tree.resize(220, 300);
        // Records every OptionSelected in order; tests compare the whole list, so a second raise
        // of the same option shows up as an extra entry.
        QObject::connect(&m_tree, &TOptionTree::OptionSelected,
                         [this](TOption* option) { m_raised.push_back(option); });
    }

    void Show() {
        m_tree.show();
        // An ASSERT in a void helper leaves only Show(), so the calling test goes on after a
        // failure here.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_tree));
    }

    QPoint CentreOf(const TOption* option) const {
        const QModelIndex node = m_tree.NodeOfOption(option);
        EXPECT_TRUE(node.isValid()) << option->Text().toStdString();
        // visualRect gives viewport coordinates, which is where Click and Hover send their events.
        return m_tree.visualRect(node).center();
    }

    void Click(const TOption* option, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(m_tree.viewport(), button, {}, CentreOf(option));
    }

    // Moves the mouse onto the option's row; first elsewhere, since a move
    // to where the mouse already is (from an earlier test) is no move.
    void Hover(const TOption* option) {
        QTest::mouseMove(m_tree.viewport(), QPoint(2, m_tree.viewport()->height() - 2));
        QTest::mouseMove(m_tree.viewport(), CentreOf(option));
    }

    // The options whose rows are selected now.
    std::vector<TOption*> SelectedRows() const {
        std::vector<TOption*> selected;
        for (const QModelIndex& node : m_tree.selectionModel()->selectedRows())
            selected.push_back(m_tree.OptionOfNode(node));
        return selected;
    }

    TOptionTree m_tree;
    TOption* m_deletePc = nullptr;
    TOption* m_deleteAll = nullptr;
    TOption* m_install = nullptr;
    TOption* m_addUsers = nullptr;
    std::vector<TOption*> m_raised;
};

// The expected results follow depth-first order with the first exact match winning. After the
// insert, the top level is Delete PC (tag 4), Delete, Online PCs and Add Users. So Item(1) is the
// Delete group, the inserted option beats the nested Delete PC, and the tag-7 option under Install
// Agent comes before Add Users.
TEST_F(OptionTreeTest, FindsTheFirstOptionInTreeOrderByExactTextOrTag) {
    // A nested option with the tag of a later top-level one comes first,
    // and an option inserted at the top before all.
    TOption* nested = AddOption(m_install->Items(), "Install Agent Now", 7);
    TOption* first = m_tree.Options().Insert(0);
    first->SetText("Delete PC");
    first->SetTag(4);
    struct Case {
        const char* what;
        TOption* found;
        const TOption* expected;
    };
    // Each Find runs while the vector is built, after both additions; text matching is
    // case-sensitive and takes no trailing blank.
    const std::vector<Case> cases = {
        {"text of a group", m_tree.FindByText("Delete"), m_tree.Options().Item(1)},
        {"text of a child", m_tree.FindByText("Install Agent"), m_install},
        {"text also further down", m_tree.FindByText("Delete PC"), first},
        {"tag also further down", m_tree.FindByTag(4), first},
        {"text in another case", m_tree.FindByText("delete pc"), nullptr},
        {"text with a blank more", m_tree.FindByText("Delete PC "), nullptr},
        {"header tag", m_tree.FindByTag(-1), m_tree.Options().Item(1)},
        {"tag of a disabled option", m_tree.FindByTag(5), m_deleteAll},
        {"tag nested before the top level", m_tree.FindByTag(7), nested},
        {"unknown tag", m_tree.FindByTag(99), nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.found, c.expected) << c.what;
}

// Two levels below Install Agent check that rows follow options at any depth, not only the two
// levels the fixture builds.
TEST_F(OptionTreeTest, EveryOptionHasItsOwnRowAtAnyDepth) {
    TOption* level3 = AddOption(m_install->Items(), "Level 3", 30);
    TOption* level4 = AddOption(level3->Items(), "Level 4", 40);
    m_tree.ExpandOption(level3);
    // Walks options and rows together. For each collection, the row count, each row's place, the
    // mapping both ways and the displayed text must agree.
    std::function<void(const TOptions&, const QModelIndex&)> check =
        [&](const TOptions& options, const QModelIndex& parent) {
            // An ASSERT here returns only from this call of the lambda, so the walk of sibling
            // subtrees goes on.
            ASSERT_EQ(m_tree.model()->rowCount(parent), options.Count());
            for (int i = 0; i < options.Count(); ++i) {
                const QModelIndex node = m_tree.NodeOfOption(options.Item(i));
                ASSERT_TRUE(node.isValid()) << options.Item(i)->Text().toStdString();
                EXPECT_EQ(node, m_tree.model()->index(i, 0, parent));
                EXPECT_EQ(m_tree.OptionOfNode(node), options.Item(i));
                EXPECT_EQ(node.data().toString(), options.Item(i)->Text());
                check(options.Item(i)->Items(), node);
            }
        };
    check(m_tree.Options(), {});
    const QModelIndex deepest = m_tree.NodeOfOption(level4);
    // The parent of Level 4's row is Level 3 and its parent is Install Agent; Level 3 was opened
    // by ExpandOption above.
    EXPECT_EQ(m_tree.OptionOfNode(deepest.parent().parent()), m_install);
    EXPECT_TRUE(m_tree.isExpanded(deepest.parent()));

    // An option of no tree, or of another tree, has no row here.
    TOptions loose(nullptr, nullptr);
    EXPECT_FALSE(m_tree.NodeOfOption(loose.Add()).isValid());
    TOptionTree other;
    EXPECT_FALSE(m_tree.NodeOfOption(AddOption(other.Options(), "Other", 1)).isValid());
    EXPECT_FALSE(m_tree.NodeOfOption(nullptr).isValid());
}

TEST_F(OptionTreeTest, AClickOfEitherButtonSelectsAndRaisesTheOptionOnce) {
    Show();
    Click(m_deletePc);
    EXPECT_EQ(m_raised, std::vector<TOption*>{m_deletePc});
    EXPECT_EQ(SelectedRows(), std::vector<TOption*>{m_deletePc});
    EXPECT_EQ(m_tree.SelectedOption(), m_deletePc);

    // A second click on the selected option is no new selection.
    Click(m_deletePc);
    // Still one entry: clicking the option already selected raises nothing.
    EXPECT_EQ(m_raised.size(), 1u);

    // A right click selects and raises just as a left one does, replacing the earlier selection.
    Click(m_install, Qt::RightButton);
    EXPECT_EQ(m_raised, (std::vector<TOption*>{m_deletePc, m_install}));
    EXPECT_EQ(SelectedRows(), std::vector<TOption*>{m_install});
}

// Delete All PCs was added disabled, so its click must leave both an empty and an existing
// selection as they were.
TEST_F(OptionTreeTest, ADisabledOptionKeepsThePreviousSelectionAndRaisesNothing) {
    Show();
    Click(m_deleteAll);
    EXPECT_TRUE(m_raised.empty());
    EXPECT_TRUE(SelectedRows().empty());
    EXPECT_EQ(m_tree.SelectedOption(), nullptr);

    Click(m_install);
    Click(m_deleteAll);
    EXPECT_EQ(m_raised, std::vector<TOption*>{m_install});
    EXPECT_EQ(SelectedRows(), std::vector<TOption*>{m_install});
    EXPECT_EQ(m_tree.SelectedOption(), m_install);

    // Enabled again, it can be chosen like any other.
    m_deleteAll->SetEnabled(true);
    Click(m_deleteAll);
    EXPECT_EQ(m_raised, (std::vector<TOption*>{m_install, m_deleteAll}));
}

TEST_F(OptionTreeTest, AfterClearSelectionTheSameOptionRaisesAgain) {
    Show();
    // As the window uses it: act on the option, then clear the selection.
    QObject::connect(&m_tree, &TOptionTree::OptionSelected, &m_tree,
                     [this](TOption*) { m_tree.ClearSelection(); });
    // This handler was connected after the fixture's recorder, so each click is recorded before
    // the selection is cleared; round n ends with n entries and nothing selected.
    for (int round = 1; round <= 3; ++round) {
        Click(m_addUsers);
        EXPECT_EQ(m_raised.size(), static_cast<std::size_t>(round));
        EXPECT_TRUE(SelectedRows().empty());
        EXPECT_EQ(m_tree.SelectedOption(), nullptr);
    }
}

TEST_F(OptionTreeTest, OnlyAPressSelects) {
    Show();
    // Dragging from one option over others selects none of them.
    const QPoint from = CentreOf(m_install);
    QTest::mousePress(m_tree.viewport(), Qt::LeftButton, {}, from);
    // Tags 3, 9 and 14 are the three rows below Install Agent, each crossed while the left button
    // is held.
    for (const TOption* over : {m_tree.FindByTag(3), m_tree.FindByTag(9), m_tree.FindByTag(14)}) {
        // Built by hand so that the move carries Qt::LeftButton as a held button, as a real drag
        // does.
        QMouseEvent move(QEvent::MouseMove, QPointF(CentreOf(over)),
                         QPointF(m_tree.viewport()->mapToGlobal(CentreOf(over))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_tree.viewport(), &move);
    }
    // Released over Refresh Template; only the row under the press, Install Agent, may be chosen.
    QTest::mouseRelease(m_tree.viewport(), Qt::LeftButton, {}, CentreOf(m_tree.FindByTag(14)));
    EXPECT_EQ(m_raised, std::vector<TOption*>{m_install});
    EXPECT_EQ(SelectedRows(), std::vector<TOption*>{m_install});

    // Ctrl+click does not take the selection away either.
    QTest::mouseClick(m_tree.viewport(), Qt::LeftButton, Qt::ControlModifier, CentreOf(m_install));
    EXPECT_EQ(SelectedRows(), std::vector<TOption*>{m_install});

    // Keys sent to the tree do nothing.
    for (Qt::Key key :
         {Qt::Key_Down, Qt::Key_Up, Qt::Key_Space, Qt::Key_Return, Qt::Key_A, Qt::Key_End})
        QTest::keyClick(&m_tree, key);
    // Arrows, Space, Return, a letter and End neither moved the selection nor raised anything.
    EXPECT_EQ(m_raised.size(), 1u);
    EXPECT_EQ(SelectedRows(), std::vector<TOption*>{m_install});

    // The arrow of a group opens and closes it without choosing it.
    TOption* online = m_tree.FindByText("Online PCs");
    const QModelIndex group = m_tree.NodeOfOption(online);
    const QRect cell = m_tree.visualRect(group);
    // The branch arrow sits in the indentation left of the cell. With an indentation of 20 px, the
    // click lands 10 px left of the text, at the row's middle height.
    QTest::mouseClick(m_tree.viewport(), Qt::LeftButton, {},
                      QPoint(cell.left() - m_tree.indentation() / 2, cell.center().y()));
    // The group was open from the fixture, so the click closes it, and m_raised shows it was not
    // chosen.
    EXPECT_FALSE(m_tree.isExpanded(group));
    EXPECT_EQ(m_raised, std::vector<TOption*>{m_install});
}

TEST_F(OptionTreeTest, RemovingAGroupRebuildsWithoutIt) {
    Show();
    Click(m_deletePc);
    TOption* online = m_tree.FindByText("Online PCs");
    online->Collection()->Delete(online->Index());

    // Once Online PCs is gone, the top level is Delete and Add Users: two rows, Add Users at row
    // 1, and tag 2 gone with its group.
    EXPECT_EQ(m_tree.model()->rowCount(), 2);
    EXPECT_EQ(m_tree.FindByText("Online PCs"), nullptr);
    EXPECT_EQ(m_tree.FindByTag(2), nullptr);
    EXPECT_EQ(m_tree.OptionOfNode(m_tree.model()->index(1, 0)), m_addUsers);
    // The remaining selection and the expanded groups survive the rebuild.
    EXPECT_EQ(SelectedRows(), std::vector<TOption*>{m_deletePc});
    EXPECT_TRUE(m_tree.isExpanded(m_tree.NodeOfOption(m_tree.FindByText("Delete"))));

    // The selected option going with its group leaves no selection behind.
    TOption* remove = m_tree.FindByText("Delete");
    // Deleting the group that holds the selected Delete PC clears the selection without a new
    // OptionSelected, so m_raised keeps its single entry.
    remove->Collection()->Delete(remove->Index());
    EXPECT_EQ(m_tree.SelectedOption(), nullptr);
    EXPECT_TRUE(SelectedRows().empty());
    EXPECT_EQ(m_tree.model()->rowCount(), 1);
    EXPECT_EQ(m_raised.size(), 1u);
}

TEST_F(OptionTreeTest, AnOptionsActionMayChangeTheOptions) {
    Show();
    // Choosing "Delete PC" takes its whole group away, from within the event.
    QObject::connect(&m_tree, &TOptionTree::OptionSelected, &m_tree, [this](TOption* option) {
        TOption* group = option->Collection()->ParentOption();
        if (group != nullptr)
            group->Collection()->Delete(group->Index());
    });
    // Delete PC takes Delete with it, leaving Online PCs and Add Users; Install Agent then removes
    // Online PCs, leaving one row.
    Click(m_deletePc);
    EXPECT_EQ(m_raised.size(), 1u);
    EXPECT_EQ(m_tree.FindByText("Delete"), nullptr);
    EXPECT_EQ(m_tree.SelectedOption(), nullptr);
    EXPECT_TRUE(SelectedRows().empty());
    EXPECT_EQ(m_tree.model()->rowCount(), 2);
    Click(m_install);
    EXPECT_EQ(m_raised.size(), 2u);
    EXPECT_EQ(m_tree.model()->rowCount(), 1);
}

TEST_F(OptionTreeTest, ChangesWithinAnUpdateRebuildOnceAtItsEnd) {
    QSignalSpy reset(m_tree.model(), &QAbstractItemModel::modelReset);
    QSignalSpy changed(m_tree.model(), &QAbstractItemModel::dataChanged);
    // The tree and its collection are both in an update. Closing the collection's update rebuilds
    // nothing, and the tree's EndUpdate brings exactly one reset and no dataChanged for the
    // renamed row.
    m_tree.BeginUpdate();
    m_tree.Options().BeginUpdate();
    TOption* templates = AddOption(m_tree.Options(), "Templates", -1);
    AddOption(templates->Items(), "New Template", 10);
    AddOption(templates->Items(), "Clear Template", 11);
    m_addUsers->SetText("Add Users...");
    m_tree.Options().Delete(0);
    m_tree.Options().EndUpdate();
    EXPECT_EQ(reset.count(), 0);
    m_tree.EndUpdate();
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(changed.count(), 0);
    // Delete was removed and Templates appended, giving Online PCs, Add Users... and Templates,
    // with Add Users... at row 1.
    EXPECT_EQ(m_tree.model()->rowCount(), 3);
    EXPECT_EQ(m_tree.model()->index(1, 0).data().toString(), "Add Users...");
    EXPECT_EQ(m_tree.model()->rowCount(m_tree.NodeOfOption(templates)), 2);
    // The new group is open after the rebuild because the fixture set SetExpanded(true).
    EXPECT_TRUE(m_tree.isExpanded(m_tree.NodeOfOption(templates)));
}

TEST_F(OptionTreeTest, WithoutExpandedARebuildCollapsesTheGroups) {
    // With SetExpanded(false), adding an option outside an update rebuilds the rows and closes the
    // group opened by hand.
    m_tree.SetExpanded(false);
    TOption* online = m_tree.FindByText("Online PCs");
    m_tree.ExpandOption(online);
    EXPECT_TRUE(m_tree.isExpanded(m_tree.NodeOfOption(online)));
    AddOption(m_tree.Options(), "Later", 20);
    EXPECT_FALSE(m_tree.isExpanded(m_tree.NodeOfOption(online)));
    m_tree.ExpandOption(nullptr); // nothing to expand, nothing happens
}

TEST_F(OptionTreeTest, AChangedOptionUpdatesItsRowOnlyWhenSomethingChanged) {
    const QModelIndex node = m_tree.NodeOfOption(m_install);
    QSignalSpy changed(m_tree.model(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(m_tree.model(), &QAbstractItemModel::modelReset);
    struct Case {
        const char* what;
        std::function<void()> change;
        bool changes;
    };
    // Each case runs after the one before, so repeating a setter must emit nothing. A real change
    // must emit dataChanged only for Install Agent's row and never reset.
    const std::vector<Case> cases = {
        {"new text", [&] { m_install->SetText("Install Agent to PCs"); }, true},
        {"same text", [&] { m_install->SetText("Install Agent to PCs"); }, false},
        {"image", [&] { m_install->SetImageIndex(-1); }, true},
        {"same image", [&] { m_install->SetImageIndex(-1); }, false},
        {"disabled", [&] { m_install->SetEnabled(false); }, true},
        {"still disabled", [&] { m_install->SetEnabled(false); }, false},
        {"tag", [&] { m_install->SetTag(12); }, true},
        {"same tag", [&] { m_install->SetTag(12); }, false},
        {"assigned from another", [&] { m_install->Assign(*m_deletePc); }, true},
        {"assigned the same", [&] { m_install->Assign(*m_deletePc); }, false},
    };
    for (const Case& c : cases) {
        // Cleared per case so that each count belongs to one change.
        changed.clear();
        c.change();
        if (c.changes) {
            ASSERT_GE(changed.count(), 1) << c.what;
            // Arguments 0 and 1 are the top-left and bottom-right indexes of the changed range,
            // and both must be this row.
            for (const QList<QVariant>& signal : changed) {
                EXPECT_EQ(signal.at(0).toModelIndex(), node) << c.what;
                EXPECT_EQ(signal.at(1).toModelIndex(), node) << c.what;
            }
        } else {
            EXPECT_EQ(changed.count(), 0) << c.what;
        }
    }
    EXPECT_EQ(reset.count(), 0) << "a change of one option rebuilds nothing";
    // The final Assign copied Delete PC: its text, tag 4, image 0, enabled and no children. node
    // is still valid here since nothing was reset.
    EXPECT_EQ(node.data().toString(), "Delete PC");
    EXPECT_EQ(m_install->Tag(), 4);
    EXPECT_EQ(m_install->ImageIndex(), 0);
    EXPECT_TRUE(m_install->Enabled());
    EXPECT_EQ(m_install->Items().Count(), 0);
}

TEST_F(OptionTreeTest, TheHotRowShowsTheHandAndTheActiveColour) {
    Show();
    Hover(m_install);
    EXPECT_EQ(m_tree.HotOption(), m_install);
    EXPECT_EQ(m_tree.viewport()->cursor().shape(), Qt::PointingHandCursor);
    const QRect row = m_tree.visualRect(m_tree.NodeOfOption(m_install));
    const QImage image = m_tree.viewport()->grab().toImage();
    // The hot colour at x 1 and at three pixels from the right edge shows the hot background spans
    // the viewport width, not only the text.
    EXPECT_EQ(QColor(image.pixel(m_tree.viewport()->width() - 3, row.center().y())),
              QColor(192, 220, 192));
    EXPECT_EQ(QColor(image.pixel(1, row.center().y())), QColor(192, 220, 192));

    // A Leave event sent by hand, since the mouse itself stays over the row.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(m_tree.viewport(), &leave);
    EXPECT_EQ(m_tree.HotOption(), nullptr);
    EXPECT_NE(m_tree.viewport()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(OptionTreeTest, TheSelectedRowIsPaintedOverTheWholeWidthAndTheHookPaintsOnIt) {
    Show();
    Click(m_deletePc);
    Hover(m_addUsers);
    struct Call {
        TOption* option;
        QRect rect;
    };
    std::vector<Call> calls;
    // With Delete PC selected and Add Users hot, the hook must be called once for each of the two
    // rows, with a rect from x 0 across the viewport and OptionHeight() tall.
    m_tree.OnPaintSelectedBackground = [&](QPainter& painter, const QModelIndex& node,
                                           const QRect& rect) {
        calls.push_back({m_tree.OptionOfNode(node), rect});
        painter.fillRect(rect, QColor(0, 55, 128));
    };
    m_tree.SetSelectedTextColor(Qt::white);
    m_tree.SetEnabledHotTextColor(Qt::white);
    // grab() paints here, so the hook calls are counted right after it.
    const QImage image = m_tree.viewport()->grab().toImage();
    ASSERT_EQ(calls.size(), 2u) << "the selected and the hot row";
    for (const Call& call : calls) {
        EXPECT_TRUE(call.option == m_deletePc || call.option == m_addUsers);
        EXPECT_EQ(call.rect.left(), 0);
        EXPECT_EQ(call.rect.width(), m_tree.viewport()->width());
        EXPECT_EQ(call.rect.height(), m_tree.OptionHeight());
    }
    const QRect row = m_tree.visualRect(m_tree.NodeOfOption(m_deletePc));
    // Two pixels below the row's top near the right edge shows the hook's own fill over the whole
    // row width.
    EXPECT_EQ(QColor(image.pixel(m_tree.viewport()->width() - 3, row.top() + 2)),
              QColor(0, 55, 128));
    test::RenderToPng(m_tree, "OptionTree-PaintedSelection");
}

TEST_F(OptionTreeTest, OptionHeightIsTheRowHeight) {
    // 24 is the default row height. A new height brings one reset, after which the groups are open
    // again.
    EXPECT_EQ(m_tree.OptionHeight(), 24);
    EXPECT_EQ(m_tree.visualRect(m_tree.NodeOfOption(m_install)).height(), 24);
    QSignalSpy reset(m_tree.model(), &QAbstractItemModel::modelReset);
    m_tree.SetOptionHeight(30);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(m_tree.visualRect(m_tree.NodeOfOption(m_install)).height(), 30);
    EXPECT_TRUE(m_tree.isExpanded(m_tree.NodeOfOption(m_tree.FindByText("Online PCs"))));
}

TEST_F(OptionTreeTest, Render) {
    Show();
    Click(m_deletePc);
    Hover(m_install);
    // Writes the tree with one selected and one hot row to a PNG.
    test::RenderToPng(m_tree, "OptionTree");
}

} // namespace
} // namespace horalis
