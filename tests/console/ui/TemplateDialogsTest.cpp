// The template editor, the template picker and the two small dialogs of the
// templates dialog, driven through their controls.
#include "DbTestSupport.h"
#include "ModalDriver.h"
#include "WidgetRender.h"

#include "console/data/TemplatesDB.h"
#include "console/ui/DialogHelper.h"
#include "console/ui/EditTemplateForm.h"
#include "console/ui/MixedTemplatesForm.h"
#include "console/ui/SelectTemplateForm.h"
#include "console/ui/TemplateList.h"
#include "console/ui/TemplatePictures.h"
#include "console/ui/TimeGrid.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

namespace horalis {
namespace {

using test::ModalDriver;
using test::UnhandledModals;

// A liberal template unless told otherwise, named Lab, with two sites and Monday segments 18 to 31
// allowed: 14 half-hours, from 18 × 30 = 540 minutes (09:00) up to 32 × 30 = 960 minutes (16:00).
TTimeTemplate Sample(std::uint8_t type = TTimeTemplate::LiberalTemplate) {
    TTimeTemplate item;
    item.SetTemplateName("Lab");
    item.SetTemplateDesc("rooms");
    item.SetTemplateType(type);
    // The second site is a pattern, not a plain name.
    item.URLs() = {"games.example", "video.*"};
    for (int segment = 18; segment < 32; ++segment) // Monday 09:00-16:00
        item.Days(1)->SetAllowed(segment, true);
    return item;
}

// The template's sites as Qt strings, in their stored order.
QStringList Sites(const TTimeTemplate& item) {
    QStringList sites;
    for (const auto& site : item.URLs())
        sites.append(QString::fromStdString(site));
    return sites;
}

// Key presses where Qt Test can simulate them (it knows ASCII keys only).
void Type(QLineEdit* edit, const QString& text) {
    // A single character above 0x7E sends the whole text in at once through insert: "Lab" is typed
    // key by key, while a name of ü characters is inserted.
    for (const QChar c : text)
        if (c.unicode() > 0x7E) {
            edit->insert(text);
            return;
        }
    QTest::keyClicks(edit, text);
}

void Click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    // The click lands 6 pixels from the left edge at half the height, not at the widget's centre.
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(6, widget->height() / 2));
}

// Finds a named child; a missing one is recorded as a failure and null is returned, which Click
// then stops on.
template <typename Widget> Widget* Child(QWidget& parent, const char* name) {
    auto* child = parent.findChild<Widget*>(QLatin1String(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Counts the allowed segments of one day: 48 when a day of half-hours is wholly allowed, 0 when it
// is wholly blocked.
int AllowedSegments(const TTimeWindow& window) {
    int allowed = 0;
    for (int segment = 0; segment < window.SegmentCount(); ++segment)
        allowed += window.IsAllowed(segment) ? 1 : 0;
    return allowed;
}

// m_unhandled lets a test check afterwards that no modal window was left unanswered.
class EditTemplateFormTest : public ::testing::Test {
protected:
    // Presses OK; the refusal's text (after pressing OK on it), "" when none came.
    QString PressOK(TEditTemplateForm& editor, bool expectRefusal) {
        QString refusal;
        ModalDriver driver;
        if (expectRefusal)
            driver.Then([&](QWidget* box) {
                EXPECT_EQ(box->windowTitle(), "Information");
                refusal = test::MessageText(box);
                test::PressButton(box, "OK");
            });
        Click(Child<QPushButton>(editor, "Button1"));
        driver.Finish();
        return refusal;
    }

    UnhandledModals m_unhandled;
};

TEST_F(EditTemplateFormTest, OkRefusesWhatCannotBeSavedOrMatchedAndKeepsTheRest) {
    struct Case {
        QString label;
        QString name;
        QString sites;
        QStringList refusal; // parts of the message; empty: accepted
    };
    // 256 one-byte characters, one over the limit; the refusal names the length.
    const QString tooLong(256, QLatin1Char('n'));
    // Accepted, so the limit counts characters, not bytes.
    const QString longest(255, QChar(0x00FC)); // 255 characters, 510 bytes
    // Quotes and a trailing SQL comment marker have to survive being stored and read back.
    const QString quoted = QStringLiteral("O'Brien's \"quiet\" hours; --");
    const std::vector<Case> cases = {
        {"blank name", "", "a.example", {"Please enter a name for this Template"}},
        {"name of spaces", "   ", "a.example", {"Please enter a name for this Template"}},
        {"no sites", "Lab", "", {"Please specify some sites"}},
        {"blank lines only", "Lab", "\n   \n\t", {"Please specify some sites"}},
        {"bad pattern", "Lab", "good.example\n\nfoo(bar\nworse[", {"Line 3", "foo(bar"}},
        {"name longer than the column", tooLong, "a.example", {"at most 255 characters", "256"}},
        {"200 characters", QString(200, QLatin1Char('m')), "a.example", {}},
        {"255 two-byte characters", longest, "a.example", {}},
        {"quotes", quoted, "a.example\n\n  b.example  ", {}},
    };
    test::TempFolder folder;
    const auto settings = test::EmbeddedSettings(folder.File("Horalis.fdb"));
    // A real database checks that what the editor accepts also fits the columns it is stored in.
    test::CreateDatabase(settings);
    TTemplatesDB store;
    store.SetConnection(settings);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // A fresh sample for each case, so a refusal can be checked against the untouched
        // original.
        TTimeTemplate item = Sample();
        TEditTemplateForm editor;
        editor.SetTemplate(&item);
        editor.show();
        // Cleared first, since typing adds at the cursor to the existing "Lab".
        editor.Edit1()->clear();
        Type(editor.Edit1(), c.name);
        editor.URLS()->setPlainText(c.sites);

        // A refusal is expected exactly when the case lists parts of a message.
        const QString refusal = PressOK(editor, !c.refusal.isEmpty());
        if (!c.refusal.isEmpty()) {
            for (const QString& part : c.refusal)
                EXPECT_TRUE(refusal.contains(part)) << refusal.toStdString();
            EXPECT_TRUE(editor.isVisible()) << "the dialog stays open";
            EXPECT_EQ(editor.Edit1()->text(), c.name) << "with what was typed";
            EXPECT_EQ(item.TemplateName(), "Lab") << "the template is untouched";
            EXPECT_FALSE(item.Modified());
            continue;
        }
        EXPECT_FALSE(editor.isVisible());
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_EQ(QString::fromStdString(item.TemplateName()), c.name);
        EXPECT_TRUE(item.Modified());
        // What was accepted can be stored and comes back intact.
        store.AddCopy(item);
        ASSERT_NO_THROW(store.Save());
    }
    // The three accepted cases: 200 m's, 255 ü's and the quoted name.
    EXPECT_EQ(store.Count(), 3);

    // A second store reads the templates back from the database rather than from the first store's
    // memory.
    TTemplatesDB reread;
    reread.SetConnection(settings);
    ASSERT_TRUE(reread.Load()) << reread.LastError();
    for (const QString& name : {QString(200, QLatin1Char('m')), longest, quoted}) {
        const TTimeTemplate* stored = reread.FindByName(name.toStdString());
        ASSERT_NE(stored, nullptr) << name.toStdString();
        EXPECT_EQ(stored->TemplateDesc(), "rooms");
    }
    EXPECT_EQ(Sites(*reread.FindByName(quoted.toStdString())),
              QStringList({"a.example", "  b.example  "}))
        << "blank lines are left out, the others kept as typed";
    EXPECT_TRUE(m_unhandled.Seen().isEmpty()) << m_unhandled.Seen().join("\n").toStdString();
}

// One pass edits every field and presses OK; the other makes the same edits and presses Cancel.
TEST_F(EditTemplateFormTest, OkWritesEveryFieldAndCancelNothing) {
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "OK" : "Cancel");
        TTimeTemplate item = Sample();
        // A snapshot of the whole template, so Cancel can be shown to change nothing at all.
        const std::string before = test::StreamOf(item);
        TEditTemplateForm editor;
        editor.SetTemplate(&item);
        editor.show();
        EXPECT_EQ(editor.Edit1()->text(), "Lab");
        EXPECT_EQ(editor.Edit2()->text(), "rooms");
        EXPECT_EQ(editor.URLS()->toPlainText(), "games.example\nvideo.*");
        EXPECT_TRUE(editor.TimeGrid1()->DayWindow(1)->IsAllowed(18));

        // Typed at the end of "Lab", so the name becomes "Lab 2 " with its blanks kept.
        QTest::keyClicks(editor.Edit1(), " 2 ");
        editor.Edit2()->setText("new rooms");
        Click(editor.RestrictiveRB());
        // The trailing newline yields no empty site.
        editor.URLS()->setPlainText("school.example\nnews.*\n");
        // Allows every segment of every day, so OK must leave 48 allowed on each day, replacing
        // the sample's 14 on Monday.
        Child<QAction>(*editor.TimeGrid1(), "AllowAllAction")->trigger();
        Click(Child<QPushButton>(editor, accept ? "Button1" : "Button2"));

        EXPECT_FALSE(editor.isVisible());
        if (!accept) {
            EXPECT_EQ(editor.result(), QDialog::Rejected);
            EXPECT_EQ(test::StreamOf(item), before);
            EXPECT_FALSE(item.Modified());
            continue;
        }
        EXPECT_EQ(editor.result(), QDialog::Accepted);
        EXPECT_EQ(item.TemplateName(), "Lab 2 ") << "as typed";
        EXPECT_EQ(item.TemplateDesc(), "new rooms");
        EXPECT_EQ(item.TemplateType(), TTimeTemplate::RestrictiveTemplate);
        EXPECT_EQ(Sites(item), QStringList({"school.example", "news.*"}));
        EXPECT_TRUE(item.Modified());
        for (int day = 0; day < TTimeTemplate::DayCount; ++day)
            EXPECT_EQ(AllowedSegments(*item.Days(day)), 48) << "day " << day;
    }
}

// The two menu actions change the grid at once, but the template keeps its 14 Monday segments
// until OK.
TEST_F(EditTemplateFormTest, TheGridsMenuAllowsOrBlocksTheWholeWeek) {
    TEditTemplateForm editor;
    TTimeTemplate item = Sample();
    editor.SetTemplate(&item);
    TTimeGrid* grid = editor.TimeGrid1();
    EXPECT_EQ(grid->contextMenuPolicy(), Qt::ActionsContextMenu);
    ASSERT_EQ(grid->actions().size(), 2);
    EXPECT_EQ(grid->actions()[0]->text(), "Allow all time periods");
    EXPECT_EQ(grid->actions()[1]->text(), "Block all time periods");
    // Allow all gives 48 per day; block all then gives 0.
    for (const auto& [action, expected] : {std::pair{0, 48}, std::pair{1, 0}}) {
        grid->actions()[action]->trigger();
        for (int day = 0; day < TTimeGrid::DayCount; ++day)
            EXPECT_EQ(AllowedSegments(*grid->DayWindow(day)), expected) << "day " << day;
    }
    EXPECT_EQ(AllowedSegments(*item.Days(1)), 14) << "the template changes on OK only";
}

TEST_F(EditTemplateFormTest, TheGridIsSetUpForHalfHoursInTheConsolesColours) {
    TEditTemplateForm editor;
    const TTimeGrid* grid = editor.TimeGrid1();
    EXPECT_EQ(grid->EnabledColour(), QColor(Qt::white));
    EXPECT_EQ(grid->DisabledColour(), QColor(40, 157, 253));
    EXPECT_EQ(grid->BackgroundColour(), QColor(Qt::white));
    EXPECT_EQ(grid->GridSegments(), 30);
    EXPECT_FALSE(grid->ForceSquareGrid());
    EXPECT_TRUE(grid->Transparent());
    EXPECT_TRUE(grid->ShowLegend());
    // Days run from Sunday at index 0, so index 1, where the sample's segments are, is Monday.
    const char* days[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                          "Thursday", "Friday", "Saturday"};
    for (int day = 0; day < TTimeGrid::DayCount; ++day)
        EXPECT_EQ(grid->DayText(day), days[day]);
    EXPECT_EQ(editor.windowTitle(), "Edit Time Template");
    EXPECT_TRUE(editor.LiberalRB()->isChecked());
    EXPECT_EQ(editor.URLS()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(editor.URLS()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_TRUE(Child<QPushButton>(editor, "Button1")->isDefault());
}

// A 15-minute template: segments 36 to 40 cover 09:00 to 10:15 on Monday, and Tuesday's 60-minute
// segment 20 covers 20:00 to 21:00. In half-hours a slot is shown allowed only when wholly
// covered: Monday gets 09:00-09:30 and 09:30-10:00, and Tuesday's hour becomes half-hours 40 and
// 41.
TEST_F(EditTemplateFormTest, OtherSegmentLengthsAreShownAndSavedInHalfHours) {
    TTimeTemplate item = Sample();
    item.SetSegmentMinutes(15);
    for (int segment = 36; segment <= 40; ++segment) // Monday 09:00-10:15
        item.Days(1)->SetAllowed(segment, true);
    item.Days(2)->SetSegmentMinutes(60);
    item.Days(2)->SetAllowed(20, true); // Tuesday 20:00-21:00
    // Cancel runs first and must leave the template as in the snapshot; OK then writes it back
    // converted.
    const std::string before = test::StreamOf(item);

    for (const bool accept : {false, true}) {
        SCOPED_TRACE(accept ? "OK" : "Cancel");
        TEditTemplateForm editor;
        editor.SetTemplate(&item);
        editor.show();
        for (int day = 0; day < TTimeGrid::DayCount; ++day) {
            EXPECT_EQ(editor.TimeGrid1()->DayWindow(day)->SegmentMinutes(), 30);
            EXPECT_EQ(editor.TimeGrid1()->DayWindow(day)->SegmentCount(), 48);
        }
        const TTimeWindow& monday = *editor.TimeGrid1()->DayWindow(1);
        EXPECT_TRUE(monday.IsAllowed(18));
        EXPECT_TRUE(monday.IsAllowed(19));
        EXPECT_FALSE(monday.IsAllowed(20)) << "10:00-10:30 was allowed only in part";
        EXPECT_EQ(AllowedSegments(monday), 2);
        const TTimeWindow& tuesday = *editor.TimeGrid1()->DayWindow(2);
        EXPECT_TRUE(tuesday.IsAllowed(40));
        EXPECT_TRUE(tuesday.IsAllowed(41));
        EXPECT_EQ(AllowedSegments(tuesday), 2);
        EXPECT_EQ(test::StreamOf(item), before) << "shown, not yet changed";

        Click(Child<QPushButton>(editor, accept ? "Button1" : "Button2"));
    }
    // After OK the template and each of its days use 30-minute segments, with the same allowed
    // times as shown.
    EXPECT_EQ(item.SegmentMinutes(), 30);
    for (int day = 0; day < TTimeTemplate::DayCount; ++day)
        EXPECT_EQ(item.Days(day)->SegmentMinutes(), 30) << "day " << day;
    EXPECT_TRUE(item.Days(1)->IsAllowed(18));
    EXPECT_FALSE(item.Days(1)->IsAllowed(20));
    EXPECT_TRUE(item.Days(2)->IsAllowed(41));
}

// Liberal shows the grid above the websites box; restrictive hides the grid and its labels, moves
// the box up to where the grid began and gives it the grid's height as well.
TEST_F(EditTemplateFormTest, TheRestrictiveLayoutGivesTheGridsRoomToTheWebsites) {
    TTimeTemplate restrictive = Sample(TTimeTemplate::RestrictiveTemplate);
    TTimeTemplate liberal = Sample();
    TEditTemplateForm editor;
    editor.SetTemplate(&liberal);
    editor.show();
    // Activating the layout settles the geometry before it is read.
    editor.layout()->activate();
    const QRect label3 = editor.Label3()->geometry();
    const QRect websites = editor.GroupBox1()->geometry();
    EXPECT_TRUE(
        editor.Label4()->text().startsWith("List the sites that are affected by the time grid. "));
    EXPECT_GT(editor.Label4()->text().size(), 60) << "followed by advice";
    EXPECT_GT(editor.GroupBox1()->y(), editor.TimeGrid1()->geometry().bottom());
    test::RenderToPng(editor, "template-editor-liberal");

    const auto expectRestrictive = [&] {
        editor.layout()->activate();
        EXPECT_TRUE(editor.RestrictiveRB()->isChecked());
        EXPECT_FALSE(editor.TimeGrid1()->isVisible());
        EXPECT_FALSE(editor.Label3()->isVisible());
        EXPECT_FALSE(editor.Label5()->isVisible());
        EXPECT_EQ(editor.GroupBox1()->y(), label3.y()) << "moved up to where the grid began";
        EXPECT_GT(editor.GroupBox1()->height(), websites.height() + editor.TimeGrid1()->height());
        EXPECT_TRUE(editor.Label4()->text().startsWith("List the sites that are allowed. "));
    };
    Click(editor.RestrictiveRB());
    expectRestrictive();

    Click(editor.LiberalRB());
    editor.layout()->activate();
    EXPECT_TRUE(editor.TimeGrid1()->isVisible());
    EXPECT_TRUE(editor.Label5()->isVisible());
    // Switching back restores the box's original geometry exactly.
    EXPECT_EQ(editor.GroupBox1()->geometry(), websites);

    // Showing a restrictive template switches the same way.
    editor.SetTemplate(&restrictive);
    expectRestrictive();
    test::RenderToPng(editor, "template-editor-restrictive");
}

// Setting the same template again keeps what was typed; setting null clears the fields and goes
// back to liberal.
TEST_F(EditTemplateFormTest, SettingTheSameTemplateAgainKeepsTheEdits) {
    TTimeTemplate item = Sample(TTimeTemplate::RestrictiveTemplate);
    TEditTemplateForm editor;
    editor.SetTemplate(&item);
    editor.Edit1()->setText("typed");
    editor.SetTemplate(&item);
    EXPECT_EQ(editor.Edit1()->text(), "typed");
    editor.SetTemplate(nullptr);
    EXPECT_TRUE(editor.Edit1()->text().isEmpty());
    EXPECT_TRUE(editor.URLS()->toPlainText().isEmpty());
    EXPECT_TRUE(editor.LiberalRB()->isChecked());
}

// Picker -------------------------------------------------------------------

std::unique_ptr<TTimeTemplate> Stored(const std::string& name, const std::string& desc,
                                      std::int64_t id, std::uint8_t type) {
    // A template with only its name, description, ID and type set.
    auto item = std::make_unique<TTimeTemplate>();
    item->SetTemplateName(name);
    item->SetTemplateDesc(desc);
    item->SetTemplateID(id);
    item->SetTemplateType(type);
    return item;
}

class SelectTemplateFormTest : public ::testing::Test {
protected:
    // Four templates whose names differ in letter case, with empty, blank and non-blank
    // descriptions, added in an order other than the one listed.
    void SetUp() override {
        m_store.Add(Stored("beta", "", 5, TTimeTemplate::LiberalTemplate));
        m_store.Add(Stored("Alpha", "x", 7, TTimeTemplate::RestrictiveTemplate));
        m_store.Add(Stored("alpha", "  ", 8, TTimeTemplate::LiberalTemplate));
        m_store.Add(Stored("Aardvark", "zoo", 9, TTimeTemplate::LiberalTemplate));
        m_picker.SetTemplates(&m_store);
    }

    // The first column's text of each row, top to bottom.
    QStringList Rows() const {
        QStringList rows;
        for (int i = 0; i < m_picker.List()->RowCount(); ++i)
            rows.append(m_picker.List()->Row(i)->text(0));
        return rows;
    }
    // The OK button is named OKAction.
    QPushButton* OK() { return Child<QPushButton>(m_picker, "OKAction"); }

    TTemplates m_store;
    TSelectTemplateForm m_picker;
};

// A None row with ID -1 comes first; a description is added in brackets only when it is not blank,
// so alpha with "  " and beta with "" show their bare names.
TEST_F(SelectTemplateFormTest, ListsNoneFirstThenTheTemplatesByNameAndDescription) {
    EXPECT_EQ(m_picker.windowTitle(), "Select a Template");
    EXPECT_EQ(Rows(),
              QStringList({"None (No Template)", "Aardvark (zoo)", "alpha", "Alpha (x)", "beta"}));
    EXPECT_EQ(TTemplateList::RowData(m_picker.List()->Row(0)).ID, -1);
    EXPECT_EQ(TTemplateList::RowData(m_picker.List()->Row(3)).ID, 7);
    EXPECT_EQ(m_picker.List()->selectionMode(), QAbstractItemView::SingleSelection);
    // The image says the type.
    const QImage restrictive = TemplateTypeIcon(1).pixmap(16).toImage();
    const QImage liberal = TemplateTypeIcon(0).pixmap(16).toImage();
    EXPECT_NE(restrictive, liberal);
    EXPECT_EQ(m_picker.List()->Row(3)->icon(0).pixmap(16).toImage(), restrictive);
    EXPECT_EQ(m_picker.List()->Row(4)->icon(0).pixmap(16).toImage(), liberal);
    EXPECT_EQ(TemplateTypeIcon(1).pixmap(16, QIcon::Selected).toImage(), restrictive)
        << "a selected row shows the same picture";
    // Selected so the rendered picture shows a highlighted row.
    m_picker.SelectByID(7);
    test::RenderToPng(m_picker, "template-picker");

    // With no templates set, the list holds only the None row.
    TSelectTemplateForm empty;
    ASSERT_EQ(empty.List()->RowCount(), 1);
    EXPECT_EQ(empty.List()->Row(0)->text(0), "None (No Template)");
}

TEST_F(SelectTemplateFormTest, OkTakesTheOneSelectedRow) {
    struct Case {
        std::int32_t preset;
        bool presetFound;
        int clickedRow; // -1: none clicked
        std::int32_t chosen;
    };
    // Worked through: preset 7 selects Alpha and OK gives 7; preset -1 selects None and gives -1;
    // the unknown 42 selects nothing and disables OK until row 4, beta, is clicked, giving 5;
    // preset 8 selects alpha, then a click on None gives -1.
    for (const Case& c : {Case{7, true, -1, 7}, Case{-1, true, -1, -1}, Case{42, false, 4, 5},
                          Case{8, true, 0, -1}}) {
        SCOPED_TRACE("preset " + std::to_string(c.preset));
        TSelectTemplateForm picker;
        picker.SetTemplates(&m_store);
        picker.show();
        picker.SelectByID(c.preset);
        auto* ok = Child<QPushButton>(picker, "OKAction");
        const QList<QTreeWidgetItem*> selected = picker.List()->selectedItems();
        if (!c.presetFound) {
            EXPECT_TRUE(selected.isEmpty());
            EXPECT_FALSE(ok->isEnabled());
        } else {
            ASSERT_EQ(selected.size(), 1);
            EXPECT_EQ(TTemplateList::RowData(selected.front()).ID, c.preset);
            EXPECT_EQ(picker.List()->currentItem(), selected.front());
            EXPECT_TRUE(ok->isEnabled());
        }
        if (c.clickedRow >= 0) {
            QTreeWidgetItem* row = picker.List()->Row(c.clickedRow);
            // Clicked at the row's centre in the viewport, as a user would.
            QTest::mouseClick(picker.List()->viewport(), Qt::LeftButton, {},
                              picker.List()->visualItemRect(row).center());
            ASSERT_TRUE(row->isSelected());
            EXPECT_TRUE(ok->isEnabled());
        }
        // Selecting alone does not set the result.
        EXPECT_EQ(picker.SelectedID(), -1) << "until OK";
        Click(ok);
        EXPECT_EQ(picker.result(), QDialog::Accepted);
        EXPECT_EQ(picker.SelectedID(), c.chosen);
    }
}

// Cancel leaves SelectedID at -1 even with a row selected.
TEST_F(SelectTemplateFormTest, CancelChoosesNothing) {
    m_picker.show();
    m_picker.SelectByID(5);
    Click(Child<QPushButton>(m_picker, "Button2"));
    EXPECT_EQ(m_picker.result(), QDialog::Rejected);
    EXPECT_EQ(m_picker.SelectedID(), -1);
}

// Small dialogs ------------------------------------------------------------

TEST(MixedTemplatesFormTest, ExplainsBothKindsBesideTheirPictures) {
    TMixedTemplatesForm form;
    EXPECT_EQ(form.windowTitle(), "Information");
    QStringList texts;
    for (const QLabel* label : form.findChildren<QLabel*>())
        texts.append(label->text());
    // All four label texts, in child order.
    EXPECT_EQ(texts,
              QStringList({"You have tried to add a URL to both restrictive and liberal templates "
                           "at the same time.  That would mean the site was blocked by default in "
                           "some cases and allowed by default in others.",
                           "Liberal - By default all sites are allowed.  During blocked time "
                           "periods only the listed sites are blocked.",
                           "Restrictive - By default all sites are blocked.  During allowed time "
                           "periods only the listed sites can be accessed.",
                           "For clarity, please add URLs only to templates of the same type."}));
    const auto buttons = form.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons.front()->text(), "OK");
    test::RenderToPng(form, "mixed-templates");
    Click(buttons.front());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

// The query edits value in place: OK returns true and hands back the memo's text, Cancel returns
// false and leaves the preset.
TEST(InputMemoQueryTest, OkGivesTheMemosTextAndCancelKeepsTheValue) {
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "OK" : "Cancel");
        QString value = QStringLiteral("preset.example");
        ModalDriver driver;
        driver.Then([&](QWidget* dialog) {
            EXPECT_EQ(dialog->windowTitle(), "Enter URL");
            auto* prompt = Child<QLabel>(*dialog, "Prompt");
            auto* memo = Child<QPlainTextEdit>(*dialog, "Memo");
            EXPECT_EQ(prompt->text(), "Enter the URL to add");
            EXPECT_TRUE(prompt->wordWrap());
            EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
            // The preset arrives fully selected, so the typed text replaces it rather than being
            // added to it.
            EXPECT_EQ(memo->textCursor().selectedText(), "preset.example") << "all selected";
            EXPECT_EQ(dialog->focusWidget(), memo) << "typing goes to the memo";
            // Laid out from the font like the one-line query.
            EXPECT_EQ(memo->x(), prompt->x());
            EXPECT_EQ(memo->width(), prompt->width());
            // bottom() + 1 is the first row beneath a widget; the gaps are 5 pixels under the
            // prompt, 15 under the memo and 13 under the buttons.
            EXPECT_EQ(memo->y(), prompt->geometry().bottom() + 1 + 5);
            const auto buttons = dialog->findChildren<QPushButton*>();
            ASSERT_EQ(buttons.size(), 2);
            EXPECT_EQ(buttons[0]->text(), "OK");
            EXPECT_TRUE(buttons[0]->isDefault());
            EXPECT_EQ(buttons[1]->text(), "Cancel");
            EXPECT_LT(buttons[0]->x() + buttons[0]->width(), buttons[1]->x());
            EXPECT_EQ(buttons[0]->y(), memo->geometry().bottom() + 1 + 15);
            EXPECT_EQ(dialog->height(), buttons[0]->geometry().bottom() + 1 + 13);
            EXPECT_GT(dialog->width(), memo->geometry().right());
            if (accept)
                test::RenderToPng(*dialog, "input-memo-query");
            QTest::keyClicks(memo, "typed.example");
            test::PressButton(dialog, accept ? "OK" : "Cancel");
        });
        // No parent window is given.
        const bool pressedOK = InputMemoQuery("Enter URL", "Enter the URL to add", value, nullptr);
        driver.Finish();
        EXPECT_EQ(pressedOK, accept);
        EXPECT_EQ(value, accept ? "typed.example" : "preset.example");
    }
}

} // namespace
} // namespace horalis
