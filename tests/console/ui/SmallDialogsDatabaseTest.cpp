// The password prompt against the console password as the database keeps it
// (a salted hash), and the manual entry of users into the console's user list.
#include "DbTestSupport.h"

#include "console/data/MPManager.h"
#include "console/data/SettingsDB.h"
#include "console/ui/ManualAddUserForm.h"
#include "console/ui/PassEdit.h"
#include "console/ui/PasswordForm.h"

#include "ModalDriver.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace horalis {
namespace {

using test::ModalDriver;

// Each test gets an empty embedded database and a settings file that points at it; unlike the scan
// tests no data folder or configuration file is written, and managers are made per test from
// Places.
class SmallDialogsDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateDatabase(m_settings);
        ASSERT_TRUE(TFirebirdDataModule::WriteSettings(m_folder.File("Settings.ini"), m_settings));
    }

    // Every manager made from these paths shares the same database, so what one saves the next one
    // reads.
    TMPManager::Places Places() const {
        return {m_folder.File("data"), m_folder.File("Settings.ini"), m_folder.File("program")};
    }

    // A console started as it starts: the password read back from the table.
    std::unique_ptr<TMPManager> StartedConsole() const {
        auto manager = std::make_unique<TMPManager>(Places());
        // EXPECT rather than ASSERT, since gtest's ASSERT cannot be used in a function that
        // returns a value; a failed start is reported and the manager is still handed back.
        EXPECT_TRUE(manager->Initialise()) << manager->LastError();
        return manager;
    }

    test::TempFolder m_folder;
    db::ConnectionSettings m_settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
};

// Types `typed` and presses OK; gives the dialog's result and what the error
// box said ("" when none came).
std::pair<int, QString> EnterPassword(const TSettingsDB& store, const QString& typed) {
    TCheckPasswordForm form;
    form.SetPasswordCheck(store);
    QString error;
    ModalDriver driver;
    // First step: the prompt itself. The text is typed into the edit, its masking checked, and OK
    // clicked.
    driver.Then([&form, &typed](QWidget* dialog) {
        EXPECT_EQ(dialog, &form);
        QTest::keyClicks(form.PassEdit1, typed);
        EXPECT_EQ(form.PassEdit1->echoMode(), QLineEdit::Password);
        // An empty text displays the same whether masked or not, so only a non-empty text is
        // checked.
        EXPECT_FALSE(!typed.isEmpty() && form.PassEdit1->displayText() == typed) << "masked";
        // Through the queue: OK may open the error box, which the next
        // step handles.
        QMetaObject::invokeMethod(form.OKButton, &QPushButton::click, Qt::QueuedConnection);
    });
    // The error-box step is added only when the store itself rejects the text, so the expected
    // path follows the store's own check rather than the case table.
    if (!store.CheckPassword(typed.toStdString())) {
        driver.Then([&error](QWidget* box) {
            EXPECT_EQ(box->windowTitle(), "Error");
            error = test::MessageText(box);
            test::PressButton(box, "OK");
        });
    }
    const int result = form.exec();
    driver.Finish();
    return {result, error};
}

TEST_F(SmallDialogsDatabaseTest, OnlyTheExactStoredPasswordOpensTheConsole) {
    {
        // Scoped so that this manager, which sets and saves the password, is gone before the
        // console below starts and reads it back from the database.
        TMPManager setUp(Places());
        ASSERT_TRUE(setUp.Initialise()) << setUp.LastError();
        setUp.SettingsDB().SetUsePassword(true);
        ASSERT_TRUE(setUp.SettingsDB().SetPassword("Geheim 1"));
        ASSERT_TRUE(setUp.SettingsDB().Save());
    }
    const auto console = StartedConsole();
    ASSERT_TRUE(console->SettingsDB().UsePassword());
    struct Case {
        QString typed;
        int result;
    };
    // Only the exact text passes; a changed letter case, a trailing blank or nothing at all is
    // refused.
    const std::vector<Case> cases = {
        {"Geheim 1", QDialog::Accepted}, {"geheim 1", QDialog::Rejected},
        {"GEHEIM 1", QDialog::Rejected}, {"Geheim 1 ", QDialog::Rejected},
        {"", QDialog::Rejected},
    };
    for (const Case& c : cases) {
        const auto [result, error] = EnterPassword(console->SettingsDB(), c.typed);
        EXPECT_EQ(result, c.result) << c.typed.toStdString();
        if (c.result == QDialog::Rejected) {
            EXPECT_EQ(error, "Incorrect Password") << c.typed.toStdString();
            if (!c.typed.isEmpty()) {
                // Refused text must not appear in the error message.
                EXPECT_FALSE(error.contains(c.typed)) << "the typed text is never shown";
            }
        } else {
            EXPECT_EQ(error, "");
        }
    }
}

TEST_F(SmallDialogsDatabaseTest, ManualEntryAddsToTheUserListAndReportsKnownUsers) {
    test::InsertUser(m_settings, "Carol", -1);
    const auto console = StartedConsole();
    TManualAddUserForm form;
    // The form is told whether the user was new; false makes it show the already-added message.
    form.SetAddUser([&console](const QString& user, const QString& full) {
        TUser* found = nullptr;
        bool isNew = false;
        console->FindOrAddUser(user.toStdString(), full.toStdString(), found, isNew);
        return isNew;
    });

    struct Entry {
        QString user;
        QString full;
        QString message;
    };
    // Worked through: Alice is added; ALICE matches her in any case and carol matches Carol from
    // the database, so both are reported; blanks are refused before the callback; Bob is added.
    // That leaves Carol, Alice and Bob.
    const std::vector<Entry> entries = {
        {"Alice", "Alice Doe", ""},
        {"ALICE", "Someone Else", "The user has already been added"},
        {"carol", "", "The user has already been added"},
        {"   ", "Nobody", "Please enter a Username"},
        {"Bob", "", ""},
    };
    ModalDriver driver;
    driver.Then([&](QWidget* dialog) {
        ASSERT_EQ(dialog, &form);
        for (const Entry& entry : entries) {
            form.Username->setText(entry.user);
            form.Fullname->setText(entry.full);
            // The information box runs its own loop; answer it from a timer
            // of its own, since this step runs on the driver's.
            bool answered = entry.message.isEmpty();
            QTimer answer;
            QObject::connect(&answer, &QTimer::timeout, [&] {
                QWidget* box = QApplication::activeModalWidget();
                // The timer also fires while no box is open, or while the form itself is the
                // active modal widget; those ticks are skipped.
                if (box == nullptr || box == &form)
                    return;
                EXPECT_EQ(test::MessageText(box), entry.message) << entry.user.toStdString();
                answered = true;
                test::PressButton(box, "OK");
            });
            answer.start(10);
            // The click returns only after the box has been answered, since the box's loop runs
            // inside it.
            form.Button1->click();
            answer.stop();
            EXPECT_TRUE(answered) << entry.user.toStdString();
        }
        test::PressButton(dialog, "Close");
    });
    EXPECT_EQ(form.exec(), QDialog::Rejected);
    driver.Finish();

    EXPECT_EQ(console->Users().Count(), 3u);
    ASSERT_NE(console->Users().Find("alice"), nullptr);
    // The second entry, ALICE with another full name, did not overwrite the first.
    EXPECT_EQ(console->Users().Find("alice")->FullName(), "Alice Doe");
    EXPECT_NE(console->Users().Find("Bob"), nullptr);
    // The users reached the table, not only the manager's list.
    EXPECT_EQ(test::QueryInt(m_settings, "SELECT COUNT(*) FROM Users"), 3);
}

} // namespace
} // namespace horalis
