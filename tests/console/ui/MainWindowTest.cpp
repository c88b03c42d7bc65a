// The main window against a real database and a real agent: start-up
// failure, the grids and their counts, scans that add rows, jobs that show in
// the Actions window, deletions, and the close question.
#include "AgentProcess.h"
#include "ConnectionCounter.h"
#include "DbTestSupport.h"
#include "console/data/Computer.h"
#include "console/data/ComputerList.h"
#include "console/data/MPManager.h"
#include "console/data/User.h"
#include "console/data/UserList.h"
#include "console/network/NetEnumThread.h"
#include "console/ui/ComputerGridModel.h"
#include "console/ui/ConsoleStartup.h"
#include "console/ui/MainForm.h"
#include "console/ui/ModalDriver.h"
#include "console/ui/PCInstallProgressForm.h"
#include "console/ui/SelectTemplateForm.h"
#include "console/ui/TemplateList.h"
#include "console/ui/UserGridModel.h"
#include "console/ui/WidgetRender.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTreeView>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace horalis {
namespace {

using namespace std::chrono_literals;
using test::ModalDriver;

// The agent and every Config.ini written by WriteConfig carry this text as the session text.
constexpr const char* SiteText = "A site text of the main window test";

// Fields are built in declaration order, with m_folder first because the database settings and the
// agent take their paths from it.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        test::CreateDatabase(m_settings);
        ASSERT_TRUE(TFirebirdDataModule::WriteSettings(m_folder.File("Settings.ini"), m_settings));
        std::filesystem::create_directories(m_folder.File("agent"));
        std::filesystem::create_directories(m_folder.File("data"));
        // Service states are asked of the test's own (empty) runtime folder.
        ::setenv("HORALIS_RUNTIME_DIR", m_folder.File("run").c_str(), 1);
        std::string error;
        ASSERT_TRUE(m_agent.Start(m_server.Port(), SiteText, &error)) << error;
        // The PC starts out networked; the single-PC test rewrites the file with false.
        WriteConfig(true);
    }

    // Names by DNS only, so that no NetBIOS broadcast leaves the machine;
    // scans go over an address range (whose enumerator the test sets).
    void WriteConfig(bool networked) {
        // This is called only after the agent has started, because the UDP port written here is
        // the agent's own.
        test::WriteTextFile(m_folder.File("data/Config.ini"),
                            "[Settings]\nUDP Port=" + std::to_string(m_agent.UdpPort()) +
                                "\nNetworked=" + (networked ? "1" : "0") +
                                "\nNetwork Scan Style=1\n[Security]\nSessionText=" + SiteText +
                                "\n[Remote Access]\nNetBIOS=0\n");
    }

    // Every manager in a test, the window's and the checking ones, uses these places, so each sees
    // the same database and Config.ini.
    TMPManager::Places Places() const {
        return {m_folder.File("data"), m_folder.File("Settings.ini"), m_folder.File("program")};
    }

    // Rows stored by an earlier console.
    void Store(const std::vector<std::string>& pcs, const std::vector<std::string>& users) {
        // This manager ends with the function, before any window opens its own manager on the same
        // database.
        TMPManager manager(Places());
        ASSERT_TRUE(manager.Initialise()) << manager.LastError();
        // isNew is shared by every call and never checked: a name that is already stored is simply
        // found.
        bool isNew = false;
        for (const std::string& name : pcs) {
            TComputer* computer = nullptr;
            manager.FindOrAddComputer(name, "", computer, isNew);
        }
        for (const std::string& name : users) {
            TUser* user = nullptr;
            manager.FindOrAddUser(name, "Full name of " + name, user, isNew);
        }
    }

    // EXPECT is used rather than ASSERT because googletest's fatal assertions only work in
    // functions returning void. The window is shown before it is returned.
    std::unique_ptr<TMainForm> Open() {
        auto window = std::make_unique<TMainForm>(std::make_unique<TMPManager>(Places()));
        EXPECT_TRUE(window->Initialise());
        window->show();
        return window;
    }

    // Collects column 0 of each row in the model's order, which is the order the grid shows.
    static QStringList FirstColumn(const QTreeView& grid) {
        QStringList names;
        for (int row = 0; row < grid.model()->rowCount(); ++row)
            names << grid.model()->index(row, 0).data().toString();
        return names;
    }

    // The scan finds these (name, address) pairs.
    static std::function<void(TNetEnumThread&)> Finding(std::vector<std::pair<std::string, std::string>> found) {
        // The pairs are captured by value, so the enumerators can run after Finding has returned.
        return [found](TNetEnumThread& thread) {
            auto enumerate = [found](const EnumProgress& progress, const EnumFound& find) {
                // Each pair goes through progress with its first part, then through find with both
                // parts; a false from either ends the enumeration early. For computers the pair is
                // name and address, for users it is name and full name.
                for (const auto& [first, second] : found)
                    if (!progress(first) || !find(first, second))
                        return;
            };
            // Scans of address ranges and of users both report the same pairs, and
            // DirectoryAvailable reports that no directory is available.
            thread.EnumIPRange = [enumerate](const std::string&, const std::string&, const EnumProgress& p,
                                             const EnumFound& f) { enumerate(p, f); };
            thread.EnumNetUsers = [enumerate](const std::string&, const EnumProgress& p, const EnumFound& f) {
                enumerate(p, f);
            };
            thread.DirectoryAvailable = [] { return false; };
        };
    }

    // Gives the jobs at most 30 s and runs Qt events each round, as the window's own loop would.
    // Returns true once no listed PC is queued or busy.
    static bool WaitForJobs(const std::vector<TComputer*>& computers) {
        return test::WaitUntil([&] {
            QApplication::processEvents();
            for (TComputer* computer : computers)
                if (computer->Status() == ComputerStatus::Queued || computer->Status() == ComputerStatus::Busy)
                    return false;
            return true;
        }, 30s);
    }

    test::TempFolder m_folder;
    db::ConnectionSettings m_settings = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
    test::ConnectionCounter m_server;
    test::AgentProcess m_agent{m_folder.File("agent")};
};

TEST_F(MainWindow, AManagerThatCannotStartIsReportedAndTheWindowNeverShows) {
    TMPManager::Places places = Places();
    // The settings name a database file that does not exist, so Initialise fails.
    db::ConnectionSettings missing = test::EmbeddedSettings(m_folder.File("nothing-here.fdb"));
    ASSERT_TRUE(TFirebirdDataModule::WriteSettings(m_folder.File("Missing.ini"), missing));
    places.databaseSettingsFile = m_folder.File("Missing.ini");
    TMainForm window(std::make_unique<TMPManager>(places));
    QString text;
    ModalDriver driver;
    // ModalDriver answers modal dialogs with its steps in the order they were given. This step
    // reads the error box's text and closes it with OK.
    driver.Then([&](QWidget* box) {
        text = test::MessageText(box);
        test::PressButton(box, "OK");
    });
    EXPECT_FALSE(window.Initialise());
    driver.Finish();
    EXPECT_TRUE(window.InitFailed());
    // Only the fixed opening and ending are checked, because the error text between them is not
    // set by this test.
    EXPECT_TRUE(text.startsWith("There was a problem initialising Horalis.\nThe error was:\n")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("\nCannot continue.")) << text.toStdString();
    // After a failed Initialise, the startup does not run either.
    EXPECT_FALSE(window.RunStartup());
}

TEST_F(MainWindow, TheConsolePasswordIsAskedOnceWhenSwitchedOn) {
    // While no password is set, MayStart shows no prompt, and no driver is active here.
    EXPECT_TRUE(MayStart(Places())) << "no password: nothing asked";
    {
        // The password is switched on through a separate manager and saved before MayStart reads
        // it.
        TMPManager manager(Places());
        ASSERT_TRUE(manager.Initialise());
        ASSERT_TRUE(manager.SettingsDB().SetPassword("Secret-1"));
        manager.SettingsDB().SetUsePassword(true);
        ASSERT_TRUE(manager.SettingsDB().Save());
    }
    struct Case {
        const char* typed;
        bool starts;
    };
    // "secret-1" differs from the saved "Secret-1" only in case and is refused, so the comparison
    // is case-sensitive.
    for (const Case& c : {Case{"secret-1", false}, Case{"Secret-1", true}}) {
        SCOPED_TRACE(c.typed);
        QString error;
        ModalDriver driver;
        driver.Then([&](QWidget* prompt) {
            auto* edit = prompt->findChild<QLineEdit*>();
            ASSERT_NE(edit, nullptr);
            // The prompt's line edit hides what is typed.
            EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
            edit->setText(c.typed);
            test::PressButton(prompt, "OK");
        });
        // Only a refused password brings a second box, and its text must be "Incorrect Password".
        if (!c.starts)
            driver.Then([&](QWidget* box) {
                error = test::MessageText(box);
                test::PressButton(box, "OK");
            });
        EXPECT_EQ(MayStart(Places()), c.starts);
        driver.Finish();
        EXPECT_EQ(error, c.starts ? "" : "Incorrect Password");
    }
}

TEST_F(MainWindow, WithoutAConfigurationTheWizardComesFirstAndGivingUpEndsTheConsole) {
    struct Case {
        const char* name;
        const char* config; // nullptr: no Config.ini
    };
    const Case cases[] = {
        {"no settings file", nullptr},
        {"only what an installation wrote", "[Security]\nSessionText=written by an install\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The Config.ini written in SetUp is removed, so each case starts without one.
        std::filesystem::remove(m_folder.File("data/Config.ini"));
        if (c.config != nullptr)
            test::WriteTextFile(m_folder.File("data/Config.ini"), c.config);
        auto window = Open();
        // A Config.ini that holds only the SessionText an installation wrote still counts as not
        // configured.
        EXPECT_FALSE(window->Configured());
        QString question;
        ModalDriver driver;
        // First the wizard, picked out by its class name, is cancelled. Then the question that
        // follows is answered Yes, which ends the console, so RunStartup returns false.
        driver
            .ThenFor("horalis::TWizardForm", [](QWidget* wizard) {
                EXPECT_EQ(wizard->windowTitle(), "Horalis Configuration Wizard");
                test::PressButton(wizard, "Cancel");
            })
            .Then([&](QWidget* box) {
                question = test::MessageText(box);
                test::PressButton(box, "Yes");
            });
        EXPECT_FALSE(window->RunStartup());
        driver.Finish();
        EXPECT_TRUE(question.contains("will end the program")) << question.toStdString();
    }
}

TEST_F(MainWindow, GridsShowTheStoredRowsSortedIgnoringCaseWithTheirCounts) {
    // The names are stored in mixed case so that a case-blind sort shows: "PC-a", "pc-b", "pc-C".
    Store({"pc-b", "PC-a", "pc-C"}, {"zoe", "Adam", "bob"});
    auto window = Open();
    EXPECT_EQ(window->CurrentPage(), TMainForm::Page::Computers);
    EXPECT_EQ(FirstColumn(*window->ComputersGrid()), (QStringList{"PC-a", "pc-b", "pc-C"}));
    EXPECT_EQ(FirstColumn(*window->UsersGrid()), (QStringList{"Adam", "bob", "zoe"}));
    EXPECT_EQ(window->CountsText(), "Computers: 3    Users: 3");
    // A PC that was only stored has no template, shown as "None" with the tooltip "No template",
    // and its status reads "Agent not Installed".
    const QModelIndex firstTemplate = window->ComputersGrid()->model()->index(0, ComputerGridModel::TemplateColumn);
    EXPECT_EQ(firstTemplate.data().toString(), "None");
    EXPECT_EQ(firstTemplate.data(Qt::ToolTipRole).toString(), "No template");
    EXPECT_EQ(window->ComputersGrid()->model()->index(0, ComputerGridModel::StatusColumn).data().toString(),
              "Agent not Installed");
    test::RenderToPng(*window, "main-computers");
    ASSERT_NE(window->Action("UsersViewButton"), nullptr);
    // The toolbar action switches the window to the users page.
    window->Action("UsersViewButton")->trigger();
    EXPECT_EQ(window->CurrentPage(), TMainForm::Page::Users);
    test::RenderToPng(*window, "main-users");
}

TEST_F(MainWindow, ScansAddNewRowsAndSayWhenNothingNewWasFound) {
    Store({"known-pc"}, {"known-user"});
    auto window = Open();
    // known-pc is already stored, so only new-pc is added. The grid is checked right after
    // trigger, so the scan has finished by the time trigger returns.
    window->SetScanPreparation(Finding({{"known-pc", ""}, {"new-pc", "10.0.0.9"}}));
    window->Action("FindPCsAction")->trigger();
    EXPECT_EQ(FirstColumn(*window->ComputersGrid()), (QStringList{"known-pc", "new-pc"}));
    EXPECT_EQ(window->CountsText(), "Computers: 2    Users: 1");

    QString said;
    ModalDriver driver;
    driver.Then([&](QWidget* box) {
        said = test::MessageText(box);
        test::PressButton(box, "OK");
    });
    // The same finding again adds nothing, so the window says so in a box.
    window->Action("FindPCsAction")->trigger();
    driver.Finish();
    EXPECT_EQ(said, "No new PCs were found");

    // For the users scan, the second part of each pair is the full name.
    window->SetScanPreparation(Finding({{"new-user", "New User"}}));
    window->Action("FindUsersAction")->trigger();
    EXPECT_EQ(FirstColumn(*window->UsersGrid()), (QStringList{"known-user", "new-user"}));
    // A fresh manager reads the database, so the scanned rows must have been stored as well as
    // shown.
    TMPManager check(Places());
    ASSERT_TRUE(check.Initialise());
    EXPECT_EQ(check.Computers().Count(), 2u) << "scanned PCs are stored";
    EXPECT_EQ(check.Users().Count(), 2u);
}

TEST_F(MainWindow, AScannedPCGivenATemplateInTheWindowIsWhatTheAdminToolSeesAsEffective) {
    Store({}, {"pupil"});
    {
        TMPManager manager(Places());
        ASSERT_TRUE(manager.Initialise());
        // The template is created and saved by a separate manager before the window opens, so the
        // window's picker reads it from the database.
        auto pupils = manager.Templates().NewTemplate();
        pupils->SetTemplateName("Pupils");
        manager.Templates().AddCopy(*pupils);
        ASSERT_TRUE(manager.Templates().Save());
    }
    auto window = Open();
    window->SetScanPreparation(Finding({{"lab-pc", "10.0.0.7"}}));
    window->Action("FindPCsAction")->trigger();
    TComputer* pc = window->Manager().Computers().Find("lab-pc");
    ASSERT_NE(pc, nullptr);
    window->SelectComputers({pc});

    QString told;
    ModalDriver driver;
    // The picker is found by its type, and the row named "Pupils" is found through its row data
    // and made the only selection.
    driver
        .Then([](QWidget* modal) {
            auto* picker = qobject_cast<TSelectTemplateForm*>(modal);
            ASSERT_NE(picker, nullptr);
            QTreeWidgetItem* pupils = nullptr;
            for (int row = 0; row < picker->List()->RowCount(); ++row)
                if (TTemplateList::RowData(picker->List()->Row(row)).name == "Pupils")
                    pupils = picker->List()->Row(row);
            ASSERT_NE(pupils, nullptr);
            picker->List()->SelectOnly(pupils);
            test::PressButton(picker, "OK");
        })
        .Then([&](QWidget* box) {
            told = test::MessageText(box);
            test::PressButton(box, "OK");
        });
    window->Action("ChangeTemplateAction")->trigger();
    ASSERT_TRUE(driver.Finish());
    // The box says the PC has no agent, yet the grid shows the new template, so the choice is kept
    // for the PC all the same.
    EXPECT_EQ(told, "The PC you selected has not had the Horalis Agent installed");
    EXPECT_EQ(window->ComputersGrid()->model()->index(0, ComputerGridModel::TemplateColumn).data().toString(),
              "Pupils");

    // horalis-admin runs in the data folder with the same settings file. Its output must name
    // Pupils both for the PC and as the effective template for that user on that PC.
    const test::RunResult effective =
        test::RunProgram(std::string(HORALIS_BIN_DIR) + "/horalis-admin",
                         {"effective", "pupil", "lab-pc", "--settings", m_folder.File("Settings.ini")},
                         m_folder.File("data"));
    EXPECT_EQ(effective.status, 0) << effective.AllOutput();
    EXPECT_NE(effective.out.find("pc 'lab-pc': Pupils"), std::string::npos) << effective.out;
    EXPECT_NE(effective.out.find("effective: Pupils"), std::string::npos) << effective.out;
}

TEST_F(MainWindow, AStatusCheckShowsInTheActionsWindowAndBusyPCsAreTold) {
    Store({"127.0.0.1", "nowhere.invalid"}, {});
    auto window = Open();
    TComputer* live = window->Manager().Computers().Find("127.0.0.1");
    TComputer* silent = window->Manager().Computers().Find("nowhere.invalid");
    window->SelectComputers({live, silent});
    window->Action("AgentVersionCheckAction")->trigger();
    ASSERT_NE(window->ActionsWindow(), nullptr);
    EXPECT_TRUE(window->ActionsWindow()->isVisible());
    EXPECT_EQ(window->ActionsWindow()->RowCount(), 2);

    // Both are still queued or busy: a second check queues nothing.
    if (live->Status() != ComputerStatus::Online && silent->Status() != ComputerStatus::Offline) {
        QString said;
        ModalDriver driver;
        driver.Then([&](QWidget* box) {
            said = test::MessageText(box);
            test::PressButton(box, "OK");
        });
        window->Action("AgentVersionCheckAction")->trigger();
        driver.Finish();
        EXPECT_EQ(said, "The PCs you selected are currently busy");
    }
    ASSERT_TRUE(WaitForJobs({live, silent}));
    EXPECT_TRUE(test::WaitUntil([&] {
        QApplication::processEvents();
        return window->ComputersGrid()->model()->index(0, ComputerGridModel::StatusColumn).data().toString() ==
               "Installed";
    })) << "the grid follows the job's news";
    // Row 1 of the Actions window is the PC that was selected second.
    EXPECT_EQ(window->ActionsWindow()->StatusText(1), "Error checking status (Agent is not running)");
}

TEST_F(MainWindow, DeletionsAskWhereTheyShouldAndLeaveTheDatabaseAsShown) {
    Store({"pc1", "pc2", "pc3"}, {"u1", "u2"});
    auto window = Open();
    // Deleting one selected PC asks nothing, so no driver step is set.
    window->SelectComputers({window->Manager().Computers().Find("pc2")});
    window->Action("DeleteComputerAction")->trigger();
    EXPECT_EQ(FirstColumn(*window->ComputersGrid()), (QStringList{"pc1", "pc3"}));

    // Deleting all asks first; No keeps everything.
    ModalDriver driver;
    QString asked;
    driver.Then([&](QWidget* box) {
        asked = test::MessageText(box);
        test::PressButton(box, "No");
    });
    window->Action("DeleteAllComputersAction")->trigger();
    driver.Finish();
    EXPECT_EQ(asked, "This will delete all stored data for all computers.\nDo you still want to continue?");
    EXPECT_EQ(window->ComputersGrid()->model()->rowCount(), 2);

    // The same driver is used again with a new step, which answers Yes.
    driver.Then([](QWidget* box) { test::PressButton(box, "Yes"); });
    window->Action("DeleteAllComputersAction")->trigger();
    driver.Finish();
    EXPECT_EQ(window->ComputersGrid()->model()->rowCount(), 0);

    window->SelectUsers({window->Manager().Users().Find("u1")});
    window->Action("DeleteUserAction")->trigger();
    EXPECT_EQ(FirstColumn(*window->UsersGrid()), (QStringList{"u2"}));
    EXPECT_EQ(window->CountsText(), "Computers: 0    Users: 1");
    // The window and its manager end before a fresh manager reads what was left in the database.
    window.reset();

    TMPManager check(Places());
    ASSERT_TRUE(check.Initialise());
    EXPECT_EQ(check.Computers().Count(), 0u);
    EXPECT_EQ(check.Users().Count(), 1u);
}

TEST_F(MainWindow, SearchSelectsTheNextMatchAndAnEditStartsAtTheTopAgain) {
    Store({"alpha", "beta-1", "beta-2", "gamma"}, {});
    auto window = Open();
    // The search box is found by its object name.
    auto* box = window->findChild<QLineEdit*>("PCSearchBox");
    ASSERT_NE(box, nullptr);
    // Upper-case text still finds "beta-1" and "beta-2".
    box->setText("BETA");
    // Qt emits textEdited only for a user's edit, not for setText, so the test emits it itself.
    // The edit is what makes the next search start from the top.
    emit box->textEdited(box->text());
    const auto selected = [&] {
        const auto computers = window->SelectedComputers();
        return computers.size() == 1 ? QString::fromStdString(computers[0]->Name()) : QString();
    };
    window->SearchComputers(true);
    EXPECT_EQ(selected(), "beta-1");
    window->SearchComputers(true);
    EXPECT_EQ(selected(), "beta-2");
    // Nothing after beta-2 matches, so the selection stays where it is.
    window->SearchComputers(true);
    EXPECT_EQ(selected(), "beta-2") << "no wrap";
    window->SearchComputers(false);
    EXPECT_EQ(selected(), "beta-1");
    // The signal is emitted again with the same text: the edit alone resets the search, so going
    // backward starts from the last row and finds beta-2.
    emit box->textEdited(box->text());
    window->SearchComputers(false);
    EXPECT_EQ(selected(), "beta-2") << "an edited text starts at the end again";
}

TEST_F(MainWindow, SinglePCModeShowsThisPCsUsersAndClosingAsksWhileTheServicesAreDown) {
    // With Networked=0 the window opens on the single-PC page, with the PC scan hidden.
    WriteConfig(false);
    Store({}, {"local-user"});
    auto window = Open();
    EXPECT_EQ(window->CurrentPage(), TMainForm::Page::SinglePC);
    EXPECT_FALSE(window->Action("FindPCsAction")->isVisible());
    EXPECT_EQ(FirstColumn(*window->UsersGrid()), (QStringList{"local-user"}));
    // The startup lists this PC as the only computer.
    ASSERT_TRUE(window->RunStartup());
    EXPECT_EQ(window->Manager().Computers().Count(), 1u) << "this PC is listed";
    test::RenderToPng(*window, "main-single-pc");

    // The runtime folder set in SetUp is empty, so the background services count as not running
    // and closing asks first.
    ModalDriver driver;
    QString asked;
    driver.Then([&](QWidget* box) {
        asked = test::MessageText(box);
        test::PressButton(box, "No");
    });
    window->close();
    driver.Finish();
    EXPECT_TRUE(window->isVisible()) << "No keeps the console open";
    EXPECT_EQ(asked, "The background Horalis processes are not running.\nHoralis will not be able to "
                     "protect your PC.\nDo you still want to exit?");
    // Answering Yes lets the close go through.
    driver.Then([](QWidget* box) { test::PressButton(box, "Yes"); });
    window->close();
    driver.Finish();
    EXPECT_FALSE(window->isVisible());
}

} // namespace
} // namespace horalis
