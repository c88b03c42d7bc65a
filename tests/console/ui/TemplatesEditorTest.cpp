// The templates dialog on a real database file: the list, its actions, and
// what OK and Cancel leave in the database, also when another console wrote
// first or the database went away.
#include "DbTestSupport.h"
#include "ModalDriver.h"
#include "WidgetRender.h"

#include "console/data/MPManager.h"
#include "console/ui/EditTemplateForm.h"
#include "console/ui/TemplateList.h"
#include "console/ui/TemplatesEditor.h"
#include "core/ByteStream.h"
#include "db/FirebirdDataModule.h"
#include "db/Statement.h"
#include "db/Transaction.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>

namespace horalis {
namespace {

using test::ModalDriver;
using test::UnhandledModals;

// Fills in the template editor and presses OK.
ModalDriver::Step FillEditor(const QString& name, const QString& desc, const QString& sites) {
    // The strings are captured by value because the step runs later, when the modal opens, after
    // this function has returned.
    return [=](QWidget* modal) {
        auto* editor = qobject_cast<TEditTemplateForm*>(modal);
        ASSERT_NE(editor, nullptr) << modal->objectName().toStdString();
        // The text is set directly rather than typed, so only the final values count. The editor
        // is then closed with its OK button.
        editor->Edit1()->setText(name);
        editor->Edit2()->setText(desc);
        editor->URLS()->setPlainText(sites);
        test::PressButton(editor, "OK");
    };
}

// Expects a message box with `caption` whose text contains every part, and
// presses its OK.
ModalDriver::Step ExpectMessage(const QString& caption, const QStringList& parts) {
    // Each expected part is checked on its own, so a failure reports the whole box text for every
    // missing part.
    return [=](QWidget* box) {
        EXPECT_EQ(box->windowTitle(), caption);
        const QString text = test::MessageText(box);
        for (const QString& part : parts)
            EXPECT_TRUE(text.contains(part)) << text.toStdString();
        test::PressButton(box, "OK");
    };
}

// Answers the "Enter URL" query that AddURLAction opens. It types the URL into the query's plain
// text edit and presses OK, checking the query's object name and title first.
ModalDriver::Step EnterURL(const QString& url) {
    return [=](QWidget* query) {
        EXPECT_EQ(query->objectName(), "InputMemoQuery");
        EXPECT_EQ(query->windowTitle(), "Enter URL");
        QTest::keyClicks(query->findChild<QPlainTextEdit*>(), url);
        test::PressButton(query, "OK");
    };
}

// Each test gets a new embedded database file in its own temporary folder. TearDown fails the test
// if any modal dialog appeared that no ModalDriver step handled.
class TemplatesEditorTest : public ::testing::Test {
protected:
    void SetUp() override { test::CreateDatabase(m_settings); }
    void TearDown() override {
        EXPECT_TRUE(m_unhandled.Seen().isEmpty()) << m_unhandled.Seen().join("\n").toStdString();
    }

    // Stores a row whose Data blob is the stream of a template built from these fields and returns
    // the row's TemplateID. Tests use that ID to read the row back later. The default sites list
    // holds one entry, which the rename test relies on when it counts 1 for a refused edit.
    std::int64_t Insert(const std::string& name, const std::string& desc, std::uint8_t type,
                        std::vector<std::string> sites = {"games.example"}) {
        TTimeTemplate item;
        item.SetTemplateName(name);
        item.SetTemplateDesc(desc);
        item.SetTemplateType(type);
        item.URLs() = std::move(sites);
        return test::InsertTemplateRow(m_settings, name, desc, test::StreamOf(item));
    }

    // The connection is set before the dialog is shown. The unreadable-list test expects its error
    // message while this runs, so it sets up its driver before calling Open.
    std::unique_ptr<TTemplatesEditor> Open() {
        auto editor = std::make_unique<TTemplatesEditor>();
        editor->SetConnection(m_settings);
        editor->show();
        return editor;
    }

    // Collects the column 0 text of each row in list order. A row reads "name (description)", or
    // just the name when the description is empty or blank.
    static QStringList Rows(const TTemplatesEditor& editor) {
        QStringList rows;
        for (int i = 0; i < editor.List()->RowCount(); ++i)
            rows.append(editor.List()->Row(i)->text(0));
        return rows;
    }

    // Clicks the rows with these texts, Ctrl held from the second on.
    static void Select(TTemplatesEditor& editor, const QStringList& texts) {
        TTemplateList* list = editor.List();
        list->clearSelection();
        bool first = true;
        for (const QString& text : texts) {
            const auto found = list->findItems(text, Qt::MatchExactly);
            ASSERT_FALSE(found.isEmpty()) << text.toStdString();
            QTest::mouseClick(list->viewport(), Qt::LeftButton,
                              first ? Qt::NoModifier : Qt::ControlModifier,
                              list->visualItemRect(found.front()).center());
            first = false;
        }
        ASSERT_EQ(list->SelectedRows().size(), texts.size());
    }

    // Asserts that the button exists and is enabled before clicking it. A test that presses an
    // action the current selection does not allow therefore fails here instead of doing nothing.
    static void Press(TTemplatesEditor& editor, const char* action) {
        auto* button = editor.findChild<QPushButton*>(QLatin1String(action));
        ASSERT_NE(button, nullptr) << action;
        ASSERT_TRUE(button->isEnabled()) << action;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::int64_t Count() { return test::QueryInt(m_settings, "SELECT COUNT(*) FROM Templates"); }

    // Decodes the stored Data blob of the row back into a template and returns its URLs. A missing
    // row returns the single entry "(no row)", which makes comparisons fail with a readable value.
    std::vector<std::string> StoredSites(std::int64_t id) {
        db::Connection connection;
        connection.Attach(m_settings);
        db::Transaction transaction(connection, db::TransactionOptions::ReadOnlyReadCommitted());
        db::Statement query(transaction, "SELECT Data FROM Templates WHERE TemplateID = ?");
        query.BindInt64(0, id).Open();
        if (!query.Fetch())
            return {"(no row)"};
        const std::string data = query.GetBlob(0u);
        ByteReader reader(data);
        TTimeTemplate stored;
        stored.LoadFromStream(reader);
        return stored.URLs();
    }

    UnhandledModals m_unhandled;
    test::TempFolder m_folder;
    // Depends on m_folder being declared above it, since members are initialised in declaration
    // order.
    db::ConnectionSettings m_settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
};

TEST_F(TemplatesEditorTest, ListsTheStoredTemplatesSortedAndOffersWhatTheSelectionAllows) {
    Insert("Pupils", "Year 7", TTimeTemplate::LiberalTemplate);
    Insert("lab PCs", "", TTimeTemplate::RestrictiveTemplate);
    Insert("Staff", " ", TTimeTemplate::LiberalTemplate);
    Insert("Library", "quiet hours", TTimeTemplate::RestrictiveTemplate);
    Insert("library", "exams", TTimeTemplate::LiberalTemplate);
    auto editor = Open();
    EXPECT_EQ(editor->windowTitle(), "Edit Time Templates");
    // The order is case-insensitive on the row text. "lab PCs" comes before both Library rows, and
    // "library (exams)" precedes "Library (quiet hours)" because "e" sorts before "q". "Staff",
    // whose description is a single space, shows no parentheses.
    EXPECT_EQ(Rows(*editor), QStringList({"lab PCs", "library (exams)", "Library (quiet hours)",
                                          "Pupils (Year 7)", "Staff"}));

    struct Case {
        QStringList selected;
        bool one;
        bool any;
    };
    // With no row selected, only Add is enabled. Edit and Copy need exactly one row, while Delete
    // and AddURL accept one or more.
    for (const Case& c : {Case{{}, false, false}, Case{{"Staff"}, true, true},
                          Case{{"Staff", "lab PCs"}, false, true}}) {
        SCOPED_TRACE(c.selected.join(", ").toStdString());
        if (c.selected.isEmpty())
            editor->List()->clearSelection();
        else
            Select(*editor, c.selected);
        const auto enabled = [&](const char* name) {
            return editor->findChild<QPushButton*>(QLatin1String(name))->isEnabled();
        };
        EXPECT_TRUE(enabled("AddTemplate"));
        EXPECT_EQ(enabled("EditTemplate"), c.one);
        EXPECT_EQ(enabled("CopyTemplate"), c.one);
        EXPECT_EQ(enabled("DeleteTemplate"), c.any);
        EXPECT_EQ(enabled("AddURLAction"), c.any);
    }
    EXPECT_EQ(editor->findChild<QPushButton*>("AddURLAction")->toolTip(),
              "Quickly add a URL to multiple templates");
    Select(*editor, {"Library (quiet hours)"});
    // One row is selected so the saved image shows a highlighted row.
    test::RenderToPng(*editor, "templates-dialog");
}

// Adding a second template with the same name and description is refused. The editor reopens with
// what was typed, and a new description is then accepted.
TEST_F(TemplatesEditorTest, AddingATakenNameAndDescriptionIsRefusedAndTheEditorComesBack) {
    Insert("Lab", "rooms", TTimeTemplate::LiberalTemplate);
    auto editor = Open();
    ModalDriver driver;
    driver.Then(FillEditor("Lab", "rooms", "new.example"))
        .Then(ExpectMessage("Information", {"A Time Template with that name already exists"}))
        .Then([](QWidget* modal) {
            auto* form = qobject_cast<TEditTemplateForm*>(modal);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->Edit1()->text(), "Lab") << "nothing typed is lost";
            EXPECT_EQ(form->URLS()->toPlainText(), "new.example");
            form->Edit2()->setText("after school");
            test::PressButton(form, "OK");
        });
    Press(*editor, "AddTemplate");
    driver.Finish();
    // The accepted template is sorted into the list, and it is both the only selected row and the
    // current item.
    EXPECT_EQ(Rows(*editor), QStringList({"Lab (after school)", "Lab (rooms)"}));
    ASSERT_EQ(editor->List()->SelectedRows().size(), 1);
    EXPECT_EQ(editor->List()->SelectedRows().front()->text(0), "Lab (after school)");
    EXPECT_EQ(editor->List()->currentItem(), editor->List()->SelectedRows().front());
    EXPECT_EQ(Count(), 1) << "written on OK only";

    Press(*editor, "OKAction");
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(Count(), 2);
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT COUNT(*) FROM Templates WHERE "
                                         "TemplateName = 'Lab' AND TemplateDesc = 'after school'"),
              1);
}

// The first copy takes the name "Copy of Lab". Because that name is taken by the time of the
// second round, the second copy becomes "Copy of Lab (1)", and it carries the original's URLs.
TEST_F(TemplatesEditorTest, CopyingTheSameTemplateTwiceNumbersTheSecondCopy) {
    const std::int64_t lab =
        Insert("Lab", "rooms", TTimeTemplate::RestrictiveTemplate, {"a.example", "b.example"});
    auto editor = Open();
    for (int round = 0; round < 2; ++round) {
        // The original is selected again each round because the new copy becomes the selection, as
        // checked below.
        Select(*editor, {"Lab (rooms)"});
        Press(*editor, "CopyTemplate");
    }
    EXPECT_EQ(Rows(*editor),
              QStringList({"Copy of Lab (rooms)", "Copy of Lab (1) (rooms)", "Lab (rooms)"}));
    EXPECT_EQ(editor->List()->SelectedRows().front()->text(0), "Copy of Lab (1) (rooms)");
    Press(*editor, "OKAction");
    EXPECT_EQ(Count(), 3);
    const std::int64_t copy = test::QueryInt(
        m_settings, "SELECT TemplateID FROM Templates WHERE TemplateName = 'Copy of Lab (1)'");
    EXPECT_NE(copy, lab);
    EXPECT_EQ(StoredSites(copy), StoredSites(lab));
}

// The first case keeps the name Lab with description "b", clashing with the other Lab row, yet it
// is accepted. The second renames onto the existing "Other" with an empty description and is
// refused, so Cancel leaves the row holding its one inserted site instead of the two typed.
TEST_F(TemplatesEditorTest, OnlyARenameIsCheckedForDuplicates) {
    struct Case {
        std::string label;
        QString name;
        QString desc;
        bool refused;
        QStringList rows;
    };
    const std::vector<Case> cases = {
        {"same name, clashing description", "Lab", "b", false, {"Lab (b)", "Lab (b)", "Other"}},
        {"renamed onto another", "Other", "", true, {"Lab (a)", "Lab (b)", "Other"}},
        // An edited row keeps its place until the list is sorted again.
        {"renamed freely", "Lab 2", "a", false, {"Lab 2 (a)", "Lab (b)", "Other"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case starts from an empty table, so the three rows and their order are the same
        // each time.
        test::RunSql(m_settings, {"DELETE FROM Templates"});
        const std::int64_t a = Insert("Lab", "a", TTimeTemplate::LiberalTemplate);
        Insert("Lab", "b", TTimeTemplate::LiberalTemplate);
        Insert("Other", "", TTimeTemplate::LiberalTemplate);
        auto editor = Open();
        Select(*editor, {"Lab (a)"});
        ModalDriver driver;
        driver.Then(FillEditor(c.name, c.desc, "games.example\nnew.example"));
        if (c.refused)
            driver
                .Then(
                    ExpectMessage("Information", {"A Time Template with that name already exists"}))
                .Then([](QWidget* form) { test::PressButton(form, "Cancel"); });
        Press(*editor, "EditTemplate");
        driver.Finish();
        EXPECT_EQ(Rows(*editor), c.rows);
        Press(*editor, "OKAction");
        EXPECT_EQ(StoredSites(a).size(), c.refused ? 1u : 2u);
    }
}

TEST_F(TemplatesEditorTest, DeletingATemplateAddedInTheSameShowingWritesNothing) {
    Insert("Lab", "", TTimeTemplate::LiberalTemplate);
    // GEN_ID with an increment of 0 reads the generator's current value without advancing it. An
    // unchanged value therefore shows that no row was inserted.
    const std::string generator = "SELECT GEN_ID(TEMPLATES_TEMPLATEID_GEN, 0) FROM RDB$DATABASE";
    const std::int64_t keys = test::QueryInt(m_settings, generator);
    auto editor = Open();
    ModalDriver driver;
    driver.Then(FillEditor("Fresh", "", "fresh.example"));
    Press(*editor, "AddTemplate");
    driver.Finish();
    // The added template exists only in the dialog's store until OK, so deleting it below just
    // drops it from the store.
    EXPECT_EQ(editor->Store().Count(), 2);
    Select(*editor, {"Fresh"});
    Press(*editor, "DeleteTemplate");
    EXPECT_EQ(Rows(*editor), QStringList({"Lab"}));
    EXPECT_EQ(editor->Store().Count(), 1) << "gone from the store";
    Press(*editor, "OKAction");
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(test::QueryInt(m_settings, generator), keys) << "never inserted";
    // Only deleting a template that is already stored counts as deleting, so this one leaves the
    // flag false.
    EXPECT_FALSE(editor->TemplatesDeleted());
}

// The first round presses Cancel and the second presses OK. The deletion reaches the database,
// TemplatesDeleted and IsDeleted only after OK.
TEST_F(TemplatesEditorTest, StoredTemplatesAreDeletedOnOKOnly) {
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        const std::int64_t lab = Insert("Lab", "", TTimeTemplate::LiberalTemplate);
        const std::int64_t keep = Insert("Keep", "", TTimeTemplate::LiberalTemplate);
        auto editor = Open();
        Select(*editor, {"Lab"});
        Press(*editor, "DeleteTemplate");
        EXPECT_EQ(Rows(*editor), QStringList({"Keep"}));
        EXPECT_EQ(Count(), 2) << "pending until OK";
        Press(*editor, ok ? "OKAction" : "CancelButton");
        EXPECT_EQ(editor->result(), ok ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(Count(), ok ? 1 : 2);
        EXPECT_EQ(editor->TemplatesDeleted(), ok);
        EXPECT_EQ(editor->IsDeleted(static_cast<std::int32_t>(lab)), ok);
        EXPECT_FALSE(editor->IsDeleted(static_cast<std::int32_t>(keep)));
        // The table is emptied so the next round inserts the same two rows again.
        test::RunSql(m_settings, {"DELETE FROM Templates"});
    }
}

// A selection mixing liberal and restrictive templates gets an explanation and no URL query. URLs
// are compared ignoring case: "example.com" is skipped for the template listing "Example.COM",
// which also stays unmodified.
TEST_F(TemplatesEditorTest, AddURLRefusesMixedKindsAndSkipsTemplatesThatListIt) {
    const std::int64_t listed =
        Insert("Listed", "", TTimeTemplate::LiberalTemplate, {"Example.COM"});
    const std::int64_t other = Insert("Other", "", TTimeTemplate::LiberalTemplate, {"a.example"});
    Insert("Strict", "", TTimeTemplate::RestrictiveTemplate, {"school.example"});
    auto editor = Open();

    // Liberal and restrictive together: the explanation, and no question.
    Select(*editor, {"Listed", "Strict"});
    ModalDriver mixed;
    mixed.Then([](QWidget* form) {
        EXPECT_EQ(form->objectName(), "MixedTemplatesForm");
        EXPECT_EQ(form->windowTitle(), "Information");
        test::PressButton(form, "OK");
    });
    Press(*editor, "AddURLAction");
    mixed.Finish();

    Select(*editor, {"Listed", "Other"});
    ModalDriver add;
    add.Then(EnterURL("example.com"))
        .Then(ExpectMessage("Information", {"The URL was added to the selected templates"}));
    Press(*editor, "AddURLAction");
    add.Finish();
    const TTimeTemplate* listedItem = editor->Store().FindByID(static_cast<std::int32_t>(listed));
    const TTimeTemplate* otherItem = editor->Store().FindByID(static_cast<std::int32_t>(other));
    EXPECT_EQ(listedItem->URLs(), std::vector<std::string>({"Example.COM"}));
    EXPECT_FALSE(listedItem->Modified());
    EXPECT_EQ(otherItem->URLs(), std::vector<std::string>({"a.example", "example.com"}));

    // Listed everywhere now: nothing changes and nothing is announced.
    ModalDriver again;
    // "EXAMPLE.com" matches both templates ignoring case, so no template changes and no message
    // box follows the query.
    again.Then(EnterURL("EXAMPLE.com"));
    Press(*editor, "AddURLAction");
    again.Finish();
    EXPECT_EQ(otherItem->URLs().size(), 2u);

    Press(*editor, "OKAction");
    EXPECT_EQ(StoredSites(listed), std::vector<std::string>({"Example.COM"}));
    EXPECT_EQ(StoredSites(other), std::vector<std::string>({"a.example", "example.com"}));
    // Revision 0, as inserted, shows that OK did not rewrite the unmodified template.
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT Revision FROM Templates WHERE TemplateID = " +
                                             std::to_string(listed)),
              0)
        << "the unchanged template was not written";
}

// Both dialogs load the same row and each adds a URL to it. The first OK stores its URL; the
// second OK shows an error naming "Lab" and writes nothing.
TEST_F(TemplatesEditorTest, TheLaterOfTwoDialogsSavingATemplateIsToldAndOverwritesNothing) {
    const std::int64_t lab = Insert("Lab", "", TTimeTemplate::LiberalTemplate);
    auto first = Open();
    auto second = Open();
    for (auto* editor : {first.get(), second.get()}) {
        Select(*editor, {"Lab"});
        ModalDriver driver;
        driver.Then(EnterURL(editor == first.get() ? "first.example" : "second.example"))
            .Then(ExpectMessage("Information", {"The URL was added"}));
        Press(*editor, "AddURLAction");
        driver.Finish();
    }
    Press(*first, "OKAction");
    EXPECT_EQ(first->result(), QDialog::Accepted);

    ModalDriver driver;
    driver.Then([](QWidget* box) {
        test::RenderToPng(*box, "templates-dialog-conflict");
        // The box is rendered before the step presses its OK button, which closes it.
        ExpectMessage("Error", {"\"Lab\"", "changed by another console", "Cancel"})(box);
    });
    Press(*second, "OKAction");
    driver.Finish();
    // The second dialog keeps its own edit and modified flag after the refusal, and cancelling it
    // still leaves the first dialog's version stored.
    EXPECT_TRUE(second->isVisible()) << "the dialog stays open";
    EXPECT_EQ(StoredSites(lab), std::vector<std::string>({"games.example", "first.example"}));
    const TTimeTemplate* mine = second->Store().FindByID(static_cast<std::int32_t>(lab));
    EXPECT_EQ(mine->URLs().back(), "second.example") << "the edit is still there";
    EXPECT_TRUE(mine->Modified());

    Press(*second, "CancelButton");
    EXPECT_EQ(StoredSites(lab), std::vector<std::string>({"games.example", "first.example"}));
}

TEST_F(TemplatesEditorTest, ADatabaseThatWentAwayKeepsTheDialogOpenWithTheEdits) {
    const std::int64_t lab = Insert("Lab", "", TTimeTemplate::LiberalTemplate);
    auto editor = Open();
    Select(*editor, {"Lab"});
    ModalDriver edit;
    edit.Then(EnterURL("kept.example")).Then(ExpectMessage("Information", {"was added"}));
    Press(*editor, "AddURLAction");
    edit.Finish();

    // The server end of things goes: every other attachment is cut off and
    // the file is no longer where it was.
    test::RunSql(m_settings, {"DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> "
                              "CURRENT_CONNECTION"});
    const std::string moved = m_settings.databaseFile + ".moved";
    std::filesystem::rename(m_settings.databaseFile, moved);
    // Two attempts show that a failed save can be retried, each time showing the error and keeping
    // the dialog open.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE("attempt " + std::to_string(attempt));
        ModalDriver driver;
        driver.Then(ExpectMessage("Error", {"could not be saved", "press OK to try again"}));
        Press(*editor, "OKAction");
        driver.Finish();
        EXPECT_TRUE(editor->isVisible());
    }

    // Once the file is back, the same OK stores the edit kept since the first attempt.
    std::filesystem::rename(moved, m_settings.databaseFile);
    Press(*editor, "OKAction");
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(StoredSites(lab), std::vector<std::string>({"games.example", "kept.example"}));
}

// Both new templates are named "New" and neither is stored yet. The URL added with "New (b)"
// selected reaches only that one, so the two are told apart by name and description together.
TEST_F(TemplatesEditorTest, NewTemplatesSharingANameAreToldApartByTheirDescriptions) {
    auto editor = Open();
    for (const QString desc : {"a", "b"}) {
        ModalDriver driver;
        driver.Then(FillEditor("New", desc, "first.example"));
        Press(*editor, "AddTemplate");
        driver.Finish();
    }
    Select(*editor, {"New (b)"});
    ModalDriver driver;
    driver.Then(EnterURL("second.example")).Then(ExpectMessage("Information", {"was added"}));
    Press(*editor, "AddURLAction");
    driver.Finish();
    EXPECT_EQ(editor->Store().FindByNameAndDesc("New", "a")->URLs().size(), 1u);
    EXPECT_EQ(editor->Store().FindByNameAndDesc("New", "b")->URLs().size(), 2u);
}

// The stored name has 255 characters, so "Copy of " plus that name is too long to store. Saving
// fails after "Fresh" has already been inserted.
TEST_F(TemplatesEditorTest, TemplatesInsertedBeforeAFailedSaveCanStillBeDeleted) {
    // A copy of a name that fills the column is too long to store: the save
    // fails after "Fresh", added before it, has been inserted.
    Insert(std::string(255, 'n'), "", TTimeTemplate::LiberalTemplate);
    auto editor = Open();
    ModalDriver add;
    add.Then(FillEditor("Fresh", "", "fresh.example"));
    Press(*editor, "AddTemplate");
    add.Finish();
    Select(*editor, {QString(255, QLatin1Char('n'))});
    Press(*editor, "CopyTemplate");
    ModalDriver failing;
    failing.Then(ExpectMessage("Error", {"could not be saved"}));
    Press(*editor, "OKAction");
    failing.Finish();
    // The two rows are the long-named original and Fresh. The copy was not stored.
    ASSERT_EQ(Count(), 2) << "Fresh was inserted";

    // Both go again: the copy was never stored, Fresh now is.
    Select(*editor, {"Fresh", "Copy of " + QString(255, QLatin1Char('n'))});
    // Deleting both now removes the stored Fresh row on OK, while the copy, never stored, simply
    // leaves the store.
    Press(*editor, "DeleteTemplate");
    Press(*editor, "OKAction");
    EXPECT_EQ(editor->result(), QDialog::Accepted);
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(
        test::QueryInt(m_settings, "SELECT COUNT(*) FROM Templates WHERE TemplateName = 'Fresh'"),
        0);
}

// The driver is set up before Open because the read error is shown while the dialog is opening.
// The dialog still shows, with an empty list.
TEST_F(TemplatesEditorTest, AListThatCannotBeReadIsSaidAndTheDialogStillOpens) {
    test::RunSql(m_settings, {"DROP TABLE Templates"});
    ModalDriver driver;
    driver.Then(ExpectMessage(
        "Error", {"Not all Time Templates could be read", "Cannot access templates table ("}));
    auto editor = Open();
    driver.Finish();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->List()->RowCount(), 0);
}

// The database settings are written to an ini file that the manager reads during Initialise. The
// editor then takes its connection from the manager and lists the row inserted into this test's
// database.
TEST_F(TemplatesEditorTest, TheManagersDatabaseIsTheOneEdited) {
    Insert("Lab", "", TTimeTemplate::LiberalTemplate);
    const std::string settingsFile = m_folder.File("Settings.ini");
    ASSERT_TRUE(TFirebirdDataModule::WriteSettings(settingsFile, m_settings));
    TMPManager manager({m_folder.File("data"), settingsFile, m_folder.File("program")});
    ASSERT_TRUE(manager.Initialise()) << manager.LastError();
    TTemplatesEditor editor;
    editor.SetManager(manager);
    editor.show();
    EXPECT_EQ(Rows(editor), QStringList({"Lab"}));
}

} // namespace
} // namespace horalis
