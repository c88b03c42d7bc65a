// The setup wizard against a real database and a real console manager; the
// services of this PC are a stand-in (one test uses the real platform layer
// with its unit folder in a temporary folder).
#include "DbTestSupport.h"
#include "client/ClientSettings.h"
#include "console/data/MPManager.h"
#include "console/data/SettingsDB.h"
#include "console/data/TemplatesDB.h"
#include "console/data/VURedaSettings.h"
#include "console/ui/EditTemplateForm.h"
#include "console/ui/ModalDriver.h"
#include "console/ui/TemplateList.h"
#include "console/ui/WidgetRender.h"
#include "console/ui/WizardForm.h"
#include "core/IniFile.h"
#include "platform/NetworkIdentity.h"
#include "server/NTService1.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

namespace horalis {
namespace {

namespace fs = std::filesystem;
using test::MessageText;
using test::ModalDriver;
using test::PressButton;

// This PC's services as the tests want them, and what the wizard did.
struct FakeSystem {
    // Returned by CanControlServices; false makes the wizard ask for confirmation before any
    // service step, as the no-rights test shows.
    bool canControl = true;
    // Status number per service, read by GetServiceStatus and overwritten by each successful step.
    // The status labels in these tests show that 1 reads Uninstalled, 2 Installed, 3 Started and 4
    // Starting; both services begin at 1.
    std::map<std::string, int> states{{"HoraSrv", 1}, {"HoraClient", 1}};
    // "install HoraSrv", "start HoraClient", ...: these fail.
    std::set<std::string> failing;
    // Every step attempted, in order, as "verb name", failed ones included, so tests can check
    // both the order and where an action stopped.
    std::vector<std::string> calls;
};

// Implements the wizard's service interface on a shared FakeSystem. The test holds the same
// pointer, so it can change states in the middle of a test and read calls after the wizard acts.
class FakeServices final : public IWizardServices {
public:
    explicit FakeServices(std::shared_ptr<FakeSystem> system) : m_system(std::move(system)) {}

    bool CanControlServices() const override { return m_system->canControl; }
    // operator[] adds an unknown name with status 0 instead of failing; this works from a const
    // method because only the pointee changes.
    int GetServiceStatus(const std::string& name) const override { return m_system->states[name]; }
    // On success install and stop leave status 2, start leaves 3 and remove leaves 1, which is
    // what the tests' labels read afterwards.
    bool InstallService(const std::string& name, std::string& error) override {
        return Step("install", name, 2, error);
    }
    bool StartService(const std::string& name, std::string& error) override {
        return Step("start", name, 3, error);
    }
    bool StopService(const std::string& name, std::string& error) override {
        return Step("stop", name, 2, error);
    }
    bool RemoveService(const std::string& name, std::string& error) override {
        return Step("remove", name, 1, error);
    }
    std::string AdminCommand(ServiceTask task, const std::string& name) const override {
        // Indexed by the task's integer value, so the array must follow ServiceTask's order. The
        // failure tests expect this text, for example "admin start HoraClient", at the end of the
        // error box.
        static const char* const verbs[] = {"install", "start", "stop", "remove"};
        return "admin " + std::string(verbs[static_cast<int>(task)]) + " " + name;
    }

private:
    // The call is recorded before failing is checked, so a refused step still shows in calls. A
    // failure writes the error text the wizard reports and leaves the status unchanged.
    bool Step(const std::string& verb, const std::string& name, int state, std::string& error) {
        m_system->calls.push_back(verb + " " + name);
        if (m_system->failing.count(verb + " " + name) != 0) {
            error = "access denied";
            return false;
        }
        m_system->states[name] = state;
        return true;
    }

    std::shared_ptr<FakeSystem> m_system;
};

// A missing child is reported with EXPECT so that the test goes on, and the caller gets null.
template <typename T> T* Child(QWidget& parent, const char* name) {
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(child, nullptr) << name;
    return child;
}

// Each test gets a temporary folder with data and program subfolders, a fresh database and a
// watchdog. The manager starts lazily in OpenWizard, so Configure must come before the first
// wizard.
class Wizard : public ::testing::Test {
protected:
    void SetUp() override {
        // A modal window no step of a test expects would block the run:
        // after 15 s it fails the test and is closed.
        QObject::connect(&m_watchdog, &QTimer::timeout, [this] {
            // m_watched is a QPointer, so a modal destroyed between ticks compares as null instead
            // of dangling.
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != m_watched) {
                m_watched = modal;
                // The clock restarts only when a different modal appears, so each modal gets its
                // own 15 s.
                m_watchedSince.start();
            } else if (modal != nullptr && m_watchedSince.elapsed() > 15000) {
                ADD_FAILURE() << "unexpected modal window: " << MessageText(modal).toStdString();
                test::Reject(modal);
            }
        });
        // Started before any step of the test, so modals raised while a wizard opens are watched
        // too.
        m_watchdog.start(100);
        fs::create_directories(m_folder.File("data"));
        fs::create_directories(m_folder.File("program"));
        // A fresh database in the test's own folder; Settings.ini points the manager at it.
        test::CreateDatabase(m_db);
        ASSERT_TRUE(TFirebirdDataModule::WriteSettings(m_folder.File("Settings.ini"), m_db));
    }

    // A console configured before, with these lines in [Settings].
    void Configure(const std::string& settings) {
        // Config.ini in the data folder is read when the manager starts, so it must be written
        // before StartManager, or before a reset m_manager is rebuilt.
        test::WriteTextFile(m_folder.File("data/Config.ini"), "[Settings]\n" + settings);
    }

    void StartManager() {
        // The three places are the data folder, the database settings file and the program folder,
        // in that order.
        m_manager = std::make_unique<TMPManager>(TMPManager::Places{
            m_folder.File("data"), m_folder.File("Settings.ini"), m_folder.File("program")});
        ASSERT_TRUE(m_manager->Initialise()) << m_manager->LastError();
    }

    // A wizard on the manager, shown and ready.
    std::unique_ptr<TWizardForm> OpenWizard() {
        // A running manager is reused, so tests that rewrite Config.ini between wizards reset
        // m_manager first.
        if (!m_manager)
            StartManager();
        auto wizard = std::make_unique<TWizardForm>();
        // Each wizard gets its own services object over the current m_system, so replacing
        // m_system before this call gives the next wizard a clean system.
        wizard->SetServices(std::make_unique<FakeServices>(m_system));
        wizard->SetNamingContextSource([] { return std::string("DC=example,DC=org"); });
        wizard->SetNetworkCheckMinimum(0);
        wizard->SetServicePause(0);
        wizard->SetManager(*m_manager);
        wizard->show();
        // EXPECT rather than ASSERT because this function returns a value; a wizard that never
        // prepares fails the test but is still returned.
        EXPECT_TRUE(test::WaitUntil([&] {
            QApplication::processEvents();
            return wizard->Prepared();
        }));
        return wizard;
    }

    // A disabled button is reported and not clicked; the ASSERT ends only this helper.
    static void Click(QWidget& wizard, const char* button) {
        QPushButton* target = Child<QPushButton>(wizard, button);
        ASSERT_TRUE(target->isEnabled()) << button << " is disabled";
        QTest::mouseClick(target, Qt::LeftButton);
    }

    // Presses Next and expects the information box with `text`.
    static void NextRefused(TWizardForm& wizard, const QString& text) {
        // The step is queued before the click, because the modal box opens inside the click.
        ModalDriver driver;
        driver.Then([text](QWidget* box) {
            EXPECT_EQ(box->windowTitle(), "Information");
            EXPECT_EQ(MessageText(box), text);
            PressButton(box, "OK");
        });
        Click(wizard, "NextBtn");
        driver.Finish();
    }

    static void StandAlone(QWidget& wizard) {
        // Only the radio is set; the mode's other widgets follow from it, as the disabled
        // NetworkBox in the stand-alone test shows.
        Child<QRadioButton>(wizard, "Standalonerb")->setChecked(true);
    }

    static void SetText(QWidget& wizard, const char* name, const QString& text) {
        QLineEdit* box = Child<QLineEdit>(wizard, name);
        // Cleared first and then typed key by key, so that input filtering and change handlers run
        // as they would for a user.
        box->clear();
        QTest::keyClicks(box, text);
    }

    // Ticks every 100 ms, but only while the test is pumping events or inside a modal loop.
    QTimer m_watchdog;
    QPointer<QWidget> m_watched;
    QElapsedTimer m_watchedSince;
    test::TempFolder m_folder;
    // Initialised after m_folder, which is declared above it, so the folder already exists when
    // the path is built.
    db::ConnectionSettings m_db = test::EmbeddedSettings(m_folder.File("Horalis.fdb"));
    std::shared_ptr<FakeSystem> m_system = std::make_shared<FakeSystem>();
    // Created by the first OpenWizard or StartManager; reset by tests that need Config.ini read
    // again.
    std::unique_ptr<TMPManager> m_manager;
};

TEST_F(Wizard, NetworkModeGoesThroughTheServerPageAndBack) {
    Configure("Networked=1\nNetwork Scan Style=2\n");
    // Status 3 makes the server page read Started and offer Uninstall.
    m_system->states["HoraSrv"] = 3;
    auto wizard = OpenWizard();
    auto* preempt = Child<QPushButton>(*wizard, "PreemptFinishBtn");
    auto* next = Child<QPushButton>(*wizard, "NextBtn");

    EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabWelcome);
    EXPECT_FALSE(Child<QPushButton>(*wizard, "BackBtn")->isEnabled());
    EXPECT_FALSE(preempt->isVisible());
    Click(*wizard, "NextBtn");
    EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabEnumerationOfNetwork);
    EXPECT_TRUE(Child<QRadioButton>(*wizard, "NetworkedRB")->isChecked());
    EXPECT_TRUE(Child<QRadioButton>(*wizard, "rbNetNeighbours")->isChecked());
    // PreemptFinishBtn shows only after a configuration was loaded, and it is hidden again on the
    // last page, where Next itself reads Finish.
    EXPECT_TRUE(preempt->isVisible()) << "a configuration was loaded";
    Click(*wizard, "NextBtn");
    EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabServiceInstall);
    EXPECT_EQ(Child<QLabel>(*wizard, "HoralisServerStatusLbl")->text(), "Started");
    EXPECT_EQ(Child<QPushButton>(*wizard, "NetInstallUninstallServerServiceButton")->text(),
              "Uninstall");
    Click(*wizard, "NextBtn");
    EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabSchemes);
    // Next reads Finish only on the last page and goes back to "&Next" when that page is left.
    EXPECT_EQ(next->text(), "Finish");
    EXPECT_FALSE(preempt->isVisible());

    Click(*wizard, "BackBtn");
    EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabServiceInstall);
    EXPECT_EQ(next->text(), "&Next");
    Click(*wizard, "BackBtn");
    EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabEnumerationOfNetwork);
    Click(*wizard, "BackBtn");
    EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabWelcome);
}

TEST_F(Wizard, StandAloneModeGoesThroughTheLocalPage) {
    // With no Config.ini the wizard starts in networked mode. On the local page status 2 reads
    // Installed and 3 Started, and with the server only installed the button offers Install.
    m_system->states["HoraSrv"] = 2;
    m_system->states["HoraClient"] = 3;
    auto wizard = OpenWizard();
    Click(*wizard, "NextBtn");
    EXPECT_TRUE(Child<QRadioButton>(*wizard, "NetworkedRB")->isChecked()) << "the default mode";
    Child<QRadioButton>(*wizard, "Standalonerb")->setChecked(true);
    EXPECT_FALSE(Child<QWidget>(*wizard, "NetworkBox")->isEnabled());
    EXPECT_FALSE(Child<QPushButton>(*wizard, "PreemptFinishBtn")->isVisible())
        << "nothing configured yet";
    Click(*wizard, "NextBtn");
    EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabLocalInstall);
    EXPECT_EQ(Child<QLabel>(*wizard, "LocalClientStatus")->text(), "Started");
    EXPECT_EQ(Child<QLabel>(*wizard, "LocalServerStatus")->text(), "Installed");
    EXPECT_EQ(Child<QPushButton>(*wizard, "LocalInstallUninstallServiceButton")->text(), "Install");
    Click(*wizard, "NextBtn");
    EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabSchemes);
    Click(*wizard, "BackBtn");
    EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabLocalInstall);
}

TEST_F(Wizard, LeavingAPageIsRefusedWhileItsConditionFails) {
    struct Case {
        const char* name;
        std::function<void(FakeSystem&, TWizardForm&)> prepare; // on the page before the check
        TWizardForm::Page page;
        QString refusal;
    };
    // Builds a prepare step that picks networked mode and then fills the network page.
    const auto networkWith = [](std::function<void(TWizardForm&)> fill) {
        return [fill](FakeSystem&, TWizardForm& wizard) {
            Child<QRadioButton>(wizard, "NetworkedRB")->setChecked(true);
            fill(wizard);
        };
    };
    // Each case leaves the wizard on the given page in a state that Next must refuse with an
    // information box carrying the refusal text.
    const std::vector<Case> cases = {
        {"range backwards",
         networkWith([](TWizardForm& wizard) {
             // 9 before 1 in the last byte makes the range run backwards.
             SetText(wizard, "ipeFrom", "10.0.0.9");
             SetText(wizard, "ipeTo", "10.0.0.1");
         }),
         TWizardForm::tabEnumerationOfNetwork, "Range Incorrect"},
        {"root outside the directory",
         networkWith([](TWizardForm& wizard) {
             Child<QRadioButton>(wizard, "rbWMI")->setChecked(true);
             Child<QComboBox>(wizard, "ADScanDomain")->setEditText("DC=example,DC=org");
         }),
         TWizardForm::tabEnumerationOfNetwork, "The root needs to be in the LDAP tree"},
        {"blank root",
         networkWith([](TWizardForm& wizard) {
             Child<QRadioButton>(wizard, "rbWMI")->setChecked(true);
             // Blank once trimmed; refused with the same text.
             Child<QComboBox>(wizard, "ADScanDomain")->setEditText("   ");
         }),
         TWizardForm::tabEnumerationOfNetwork, "The root needs to be in the LDAP tree"},
        {"server not running",
         [](FakeSystem& system, TWizardForm& wizard) {
             // Installed but not started, which the server page does not let pass.
             system.states["HoraSrv"] = 2;
             Child<QRadioButton>(wizard, "NetworkedRB")->setChecked(true);
             Child<QRadioButton>(wizard, "rbNetNeighbours")->setChecked(true);
             Click(wizard, "NextBtn");
         },
         TWizardForm::tabServiceInstall, "The Horalis Server is not running."},
        {"agent not running",
         [](FakeSystem& system, TWizardForm& wizard) {
             // 4 is Starting; the agent must be Started (3) for the local page to let Next pass.
             system.states["HoraClient"] = 4;
             StandAlone(wizard);
             Click(wizard, "NextBtn");
         },
         TWizardForm::tabLocalInstall, "The Horalis Agent is not running."},
        {"no password",
         [](FakeSystem& system, TWizardForm& wizard) {
             system.states["HoraClient"] = 3;
             StandAlone(wizard);
             Click(wizard, "NextBtn");
             // CheckBox1 turns password protection on, which makes Next check the two boxes; three
             // spaces count as no password.
             Child<QCheckBox>(wizard, "CheckBox1")->setChecked(true);
             SetText(wizard, "PassEdit", "   ");
             SetText(wizard, "ConfirmPass", "   ");
         },
         TWizardForm::tabLocalInstall, "Please specify a password"},
        {"passwords differ",
         [](FakeSystem& system, TWizardForm& wizard) {
             system.states["HoraClient"] = 3;
             StandAlone(wizard);
             Click(wizard, "NextBtn");
             Child<QCheckBox>(wizard, "CheckBox1")->setChecked(true);
             SetText(wizard, "PassEdit", "secret1");
             SetText(wizard, "ConfirmPass", "secret2");
         },
         TWizardForm::tabLocalInstall, "Passwords do not match"},
        {"no templates",
         [](FakeSystem& system, TWizardForm& wizard) {
             system.states["HoraClient"] = 3;
             StandAlone(wizard);
             Click(wizard, "NextBtn");
             // A fresh database holds no templates, so the templates page refuses Finish.
             Click(wizard, "NextBtn");
         },
         TWizardForm::tabSchemes, "You have not specified any templates"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new system for each case, since the previous case's prepare may have changed its
        // states.
        m_system = std::make_shared<FakeSystem>();
        auto wizard = OpenWizard();
        Click(*wizard, "NextBtn");
        c.prepare(*m_system, *wizard);
        ASSERT_EQ(wizard->CurrentPage(), c.page);
        NextRefused(*wizard, c.refusal);
        EXPECT_EQ(wizard->CurrentPage(), c.page);
        EXPECT_TRUE(wizard->isVisible());
        EXPECT_FALSE(wizard->Saved());
        // A refused range moves the focus to the first address box.
        if (c.refusal == "Range Incorrect") {
            EXPECT_EQ(wizard->focusWidget(), Child<QWidget>(*wizard, "ipeFrom"));
        }
        // Both password refusals move the focus to the first password box.
        if (c.refusal.startsWith("Pass") || c.refusal.startsWith("Please")) {
            EXPECT_EQ(wizard->focusWidget(), Child<QWidget>(*wizard, "PassEdit"));
        }
    }
}

TEST_F(Wizard, ARootInTheDirectoryAndARangeInOrderAreAccepted) {
    struct Case {
        const char* name;
        std::function<void(TWizardForm&)> fill;
    };
    const std::vector<Case> cases = {
        {"root", [](TWizardForm& wizard) {
             Child<QRadioButton>(wizard, "rbWMI")->setChecked(true);
             // Spaces around the root are tolerated, and a domain other than the naming context
             // passes.
             Child<QComboBox>(wizard, "ADScanDomain")->setEditText(" LDAP://DC=corp,DC=example ");
         }},
        {"range of one address", [](TWizardForm& wizard) {
             SetText(wizard, "ipeFrom", "192.168.1.20");
             SetText(wizard, "ipeTo", "192.168.1.20");
         }},
        {"range across a byte", [](TWizardForm& wizard) {
             // 250 to 3 in the last byte still ascends because the third byte rises from 1 to 2,
             // so the whole address is compared, not each byte.
             SetText(wizard, "ipeFrom", "192.168.1.250");
             SetText(wizard, "ipeTo", "192.168.2.3");
         }},
    };
    // Each case opens a new wizard on the same manager with default settings.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto wizard = OpenWizard();
        Click(*wizard, "NextBtn");
        Child<QRadioButton>(*wizard, "NetworkedRB")->setChecked(true);
        c.fill(*wizard);
        Click(*wizard, "NextBtn");
        EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabServiceInstall);
    }
}

TEST_F(Wizard, AnAddressRangeNeedsTwoRealAddressesBeforeNext) {
    auto wizard = OpenWizard();
    Click(*wizard, "NextBtn");
    Child<QRadioButton>(*wizard, "NetworkedRB")->setChecked(true);
    // WMI is chosen first so that the range radio being checked below can only come from typing.
    Child<QRadioButton>(*wizard, "rbWMI")->setChecked(true);
    auto* next = Child<QPushButton>(*wizard, "NextBtn");
    auto* range = Child<QRadioButton>(*wizard, "rbIPAddress");

    // Typing into an address box chooses the range.
    SetText(*wizard, "ipeFrom", "10.1.1.1");
    EXPECT_TRUE(range->isChecked());
    struct Case {
        QString from, to;
        bool enabled;
    };
    // A zero address, an empty box or a three-part address each keeps Next disabled; only two full
    // non-zero addresses enable it.
    const std::vector<Case> cases = {
        {"10.1.1.1", "0.0.0.0", false}, {"0.0.0.0", "10.1.1.9", false},
        {"10.1.1.1", "", false},        {"", "10.1.1.9", false},
        {"10.1.1", "10.1.1.9", false},  {"10.1.1.1", "10.1.1.9", true},
    };
    for (const Case& c : cases) {
        SetText(*wizard, "ipeFrom", c.from);
        SetText(*wizard, "ipeTo", c.to);
        EXPECT_EQ(next->isEnabled(), c.enabled) << c.from.toStdString() << " - " << c.to.toStdString();
    }
    // Letters cannot be typed into an address box.
    SetText(*wizard, "ipeTo", "abc");
    EXPECT_EQ(Child<QLineEdit>(*wizard, "ipeTo")->text(), "");
    // Another search method does not need the range.
    Child<QRadioButton>(*wizard, "rbNetNeighbours")->setChecked(true);
    EXPECT_TRUE(next->isEnabled());
    // Nor does stand-alone mode, whatever search was chosen before.
    range->setChecked(true);
    // ipeTo is empty after the letters were refused, so choosing the range again disables Next.
    EXPECT_FALSE(next->isEnabled());
    Child<QRadioButton>(*wizard, "Standalonerb")->setChecked(true);
    EXPECT_TRUE(next->isEnabled());
    EXPECT_FALSE(Child<QWidget>(*wizard, "ipeFrom")->isEnabled());
}

TEST_F(Wizard, PagesShowTheLoadedSettingsAndTheDirectoryRoot) {
    // Scan style 1 selects the address range here and style 2 the neighbourhood search elsewhere;
    // a saved WMI choice reads back as 0.
    Configure("Networked=1\nNetwork Scan Style=1\nIP Start=10.2.0.1\nIP End=10.2.3.254\n"
              "AD Root=LDAP://OU=Labs,DC=example,DC=org\nServer Port=6100\nUDP Port=6101\n");
    auto wizard = OpenWizard();
    EXPECT_TRUE(Child<QRadioButton>(*wizard, "rbIPAddress")->isChecked());
    EXPECT_EQ(Child<QLineEdit>(*wizard, "ipeFrom")->text(), "10.2.0.1");
    EXPECT_EQ(Child<QLineEdit>(*wizard, "ipeTo")->text(), "10.2.3.254");
    EXPECT_EQ(Child<QSpinBox>(*wizard, "ServerPort")->value(), 6100);
    // Server Port feeds both the network page's port and the local page's.
    EXPECT_EQ(Child<QSpinBox>(*wizard, "localSEPort")->value(), 6100);
    EXPECT_EQ(Child<QSpinBox>(*wizard, "UDPCommsPort")->value(), 6101);
    // The configured root stays; the directory's own is offered beside it.
    auto* root = Child<QComboBox>(*wizard, "ADScanDomain");
    EXPECT_EQ(root->currentText(), "LDAP://OU=Labs,DC=example,DC=org");
    ASSERT_EQ(root->count(), 2);
    EXPECT_EQ(root->itemText(1), "LDAP://DC=example,DC=org");
    for (const char* name : {"ServerPort", "UDPCommsPort", "localSEPort"}) {
        EXPECT_EQ(Child<QSpinBox>(*wizard, name)->minimum(), 1);
        EXPECT_EQ(Child<QSpinBox>(*wizard, name)->maximum(), 65535);
    }
}

TEST_F(Wizard, WithoutARootTheDirectorysOwnIsProposed) {
    struct Case {
        std::string configured;
        QString shown;
        int entries;
    };
    const std::vector<Case> cases = {
        {"", "LDAP://DC=example,DC=org", 0},
        {"AD Root=not a directory path\n", "LDAP://DC=example,DC=org", 0},
        {"AD Root=ldap://dc=EXAMPLE,dc=org\n", "ldap://dc=EXAMPLE,dc=org", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        Configure("Networked=1\n" + c.configured);
        // Reset so that the new manager reads the Config.ini written for this case.
        m_manager.reset();
        auto wizard = OpenWizard();
        auto* root = Child<QComboBox>(*wizard, "ADScanDomain");
        EXPECT_EQ(root->currentText(), c.shown);
        EXPECT_EQ(root->count(), c.entries);
        if (c.configured.empty()) {
            // One root: a plain edit box.
            Click(*wizard, "NextBtn");
            Child<QRadioButton>(*wizard, "rbWMI")->setChecked(true);
            // Saved as an image to look over by eye; only the writing of the files is checked.
            test::RenderToPng(*wizard, "wizard-network-one-root");
        }
    }
}

// Without SetNetworkCheckMinimum the check window stays up for at least 1000 ms while the naming
// context is fetched.
TEST_F(Wizard, TheNetworkCheckWindowStaysUpForASecondWhileTheDirectoryIsAsked) {
    StartManager();
    TWizardForm wizard;
    wizard.SetServices(std::make_unique<FakeServices>(m_system));
    std::atomic<bool> asked{false};
    wizard.SetNamingContextSource([&] {
        asked = true;
        return std::string("DC=slow,DC=example");
    });
    wizard.SetManager(*m_manager);
    // The window is up while the wizard's own event loop runs: watched by a
    // timer, which that loop serves too.
    bool checkWindowSeen = false;
    QTimer watch;
    // Every top-level widget is scanned on each tick, since the check window is a top-level window
    // of its own that is visible only during preparation.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (QWidget* window : QApplication::topLevelWidgets())
            if (window->objectName() == "NetCheckProgressForm" && window->isVisible())
                checkWindowSeen = true;
    });
    watch.start(10);
    QElapsedTimer elapsed;
    elapsed.start();
    wizard.show();
    ASSERT_TRUE(test::WaitUntil([&] {
        QApplication::processEvents();
        return wizard.Prepared();
    }));
    EXPECT_GE(elapsed.elapsed(), 1000);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(checkWindowSeen);
    // Once Prepared, no check window is still visible.
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(window->objectName() == "NetCheckProgressForm" && window->isVisible());
    EXPECT_EQ(wizard.RootText(), "LDAP://DC=slow,DC=example");
}

TEST_F(Wizard, FinishWritesTheSettingsAndThePreparedFiles) {
    Configure("Networked=1\nNetwork Scan Style=2\n");
    // One template, so that the templates page lets Finish pass.
    test::InsertTemplateRow(m_db, "School", "", test::StreamOf(test::MakeTemplate("School", "", 0)));
    m_system->states["HoraSrv"] = 3;
    auto wizard = OpenWizard();
    Click(*wizard, "NextBtn");
    SetText(*wizard, "ipeFrom", "10.3.0.1");
    // Typing into the address boxes selects the range search, which is saved as scan style 1.
    SetText(*wizard, "ipeTo", "10.3.0.200");
    Click(*wizard, "NextBtn");
    Child<QSpinBox>(*wizard, "ServerPort")->setValue(6200);
    Child<QSpinBox>(*wizard, "UDPCommsPort")->setValue(6201);
    Click(*wizard, "NextBtn");
    ASSERT_EQ(wizard->CurrentPage(), TWizardForm::tabSchemes);
    // Next on the last page is Finish: it saves, accepts the dialog and hides it.
    Click(*wizard, "NextBtn");
    EXPECT_TRUE(wizard->Saved());
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    EXPECT_FALSE(wizard->isVisible());

    TVURedaSettings saved(m_folder.File("data"));
    ASSERT_TRUE(saved.Load(m_folder.File("data/Config.ini")));
    EXPECT_TRUE(saved.Loaded());
    EXPECT_TRUE(saved.Networked());
    EXPECT_EQ(saved.ScanStyle(), 1);
    EXPECT_EQ(saved.IPStart(), "10.3.0.1");
    EXPECT_EQ(saved.IPEnd(), "10.3.0.200");
    EXPECT_EQ(saved.ServerPort(), 6200);
    EXPECT_EQ(saved.UDPPort(), 6201);
    // The server host written is this computer's fully qualified name.
    EXPECT_EQ(saved.ServerHost(), GetComputerFQDN());
    EXPECT_EQ(saved.ADRoot(), "LDAP://DC=example,DC=org");

    // What the agent and the server will read.
    const ClientSettings agent = ClientSettings::Load(m_folder.File("data/HoraCli.ini"));
    EXPECT_EQ(agent.serverHost, GetComputerFQDN());
    EXPECT_EQ(agent.serverPort, 6200);
    EXPECT_EQ(agent.udpPort, 6201);
    EXPECT_FALSE(agent.sessionText.empty());
    const ServerSettings server = ServerSettings::Read(IniFile(m_folder.File("data/HoraSrv.ini")));
    EXPECT_EQ(server.port, 6200);
    // The agent's and the server's files are written from the same choices and must carry the same
    // non-empty session text.
    EXPECT_EQ(server.sessionText, agent.sessionText);
}

TEST_F(Wizard, ThePasswordIsStoredAsAHashAndEmptyBoxesKeepIt) {
    test::InsertTemplateRow(m_db, "School", "", test::StreamOf(test::MakeTemplate("School", "", 0)));
    // The agent is Started, so the local page lets Next pass.
    m_system->states["HoraClient"] = 3;
    struct Case {
        const char* name;
        bool protect;
        QString typed; // into both boxes
        std::string opens;
        std::string doesNotOpen;
    };
    // Each run starts from what the one before stored.
    const std::vector<Case> cases = {
        {"first password", true, "Sesame 1", "Sesame 1", "sesame 1"},
        {"left empty: unchanged", true, "", "Sesame 1", ""},
        {"a new one", true, "Other-2", "Other-2", "Sesame 1"},
    };
    // Runs share one database in order: the second leaves the boxes empty and must keep the first
    // password, and the first case's wrong guess differs only in letter case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each run, so the wizard loads what the previous run saved.
        m_manager.reset();
        auto wizard = OpenWizard();
        Click(*wizard, "NextBtn");
        StandAlone(*wizard);
        Click(*wizard, "NextBtn");
        ASSERT_EQ(wizard->CurrentPage(), TWizardForm::tabLocalInstall);
        auto* passEdit = Child<QLineEdit>(*wizard, "PassEdit");
        // The box shows no stored value, even after a password was saved.
        EXPECT_EQ(passEdit->text(), "") << "never filled with a stored password";
        EXPECT_EQ(passEdit->echoMode(), QLineEdit::Password);
        Child<QCheckBox>(*wizard, "CheckBox1")->setChecked(c.protect);
        SetText(*wizard, "PassEdit", c.typed);
        SetText(*wizard, "ConfirmPass", c.typed);
        Click(*wizard, "NextBtn");
        ASSERT_EQ(wizard->CurrentPage(), TWizardForm::tabSchemes);
        Click(*wizard, "NextBtn");
        ASSERT_TRUE(wizard->Saved());

        // Read back through a separate settings object on the same database, so the check does not
        // rely on the wizard's state.
        TSettingsDB stored;
        stored.SetConnection(m_db);
        ASSERT_TRUE(stored.Load()) << stored.LastError();
        EXPECT_EQ(stored.UsePassword(), c.protect);
        EXPECT_TRUE(stored.CheckPassword(c.opens));
        EXPECT_FALSE(stored.CheckPassword(c.doesNotOpen));
    }
    // A stored password is announced, not shown.
    m_manager.reset();
    auto wizard = OpenWizard();
    // A stored password shows as the placeholder "(unchanged)" and keeps protection ticked.
    EXPECT_EQ(Child<QLineEdit>(*wizard, "PassEdit")->placeholderText(), "(unchanged)");
    EXPECT_TRUE(Child<QCheckBox>(*wizard, "CheckBox1")->isChecked());
}

TEST_F(Wizard, EarlyFinishAsksAndSavesWithoutTheLaterPages) {
    // Configured before, so PreemptFinishBtn shows on the network page.
    Configure("Networked=1\nNetwork Scan Style=2\nServer Port=5970\n");
    auto wizard = OpenWizard();
    Click(*wizard, "NextBtn");
    // The early finish saves this WMI choice as scan style 0, so the page's current choice is what
    // gets kept.
    Child<QRadioButton>(*wizard, "rbWMI")->setChecked(true);
    {
        ModalDriver driver;
        driver.Then([](QWidget* box) {
            EXPECT_EQ(box->windowTitle(), "Confirm");
            EXPECT_EQ(MessageText(box), "Close wizard and save changes?");
            PressButton(box, "&No");
        });
        Click(*wizard, "PreemptFinishBtn");
        driver.Finish();
    }
    EXPECT_FALSE(wizard->Saved());
    ModalDriver driver;
    driver.Then([](QWidget* box) { PressButton(box, "&Yes"); });
    Click(*wizard, "PreemptFinishBtn");
    driver.Finish();
    EXPECT_TRUE(wizard->Saved());
    TVURedaSettings saved(m_folder.File("data"));
    ASSERT_TRUE(saved.Load(m_folder.File("data/Config.ini")));
    EXPECT_EQ(saved.ScanStyle(), 0);
}

TEST_F(Wizard, EarlyFinishDoesNotSaveAnUnconfirmedPassword) {
    // A stand-alone configuration, so two Next presses reach the local page.
    Configure("Networked=0\n");
    m_system->states["HoraClient"] = 3;
    auto wizard = OpenWizard();
    Click(*wizard, "NextBtn");
    Click(*wizard, "NextBtn");
    Child<QCheckBox>(*wizard, "CheckBox1")->setChecked(true);
    SetText(*wizard, "PassEdit", "Sesame");
    SetText(*wizard, "ConfirmPass", "Sesam");
    // Back is not refused, so the mismatched passwords leave the page unchecked; the early finish
    // must still catch them.
    Click(*wizard, "BackBtn");
    ModalDriver driver;
    driver.Then([](QWidget* box) { PressButton(box, "&Yes"); });
    // After Yes the mismatch is reported, nothing is saved and the wizard returns to the local
    // page, where the passwords are.
    driver.Then([](QWidget* box) {
        EXPECT_EQ(MessageText(box), "Passwords do not match");
        PressButton(box, "OK");
    });
    Click(*wizard, "PreemptFinishBtn");
    driver.Finish();
    EXPECT_FALSE(wizard->Saved());
    EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabLocalInstall);
    TSettingsDB stored;
    stored.SetConnection(m_db);
    ASSERT_TRUE(stored.Load());
    EXPECT_FALSE(stored.UsePassword());
}

TEST_F(Wizard, ClosingAsksFirstAndTheFirstStartSaysTheProgramEnds) {
    struct Case {
        bool configured;
        QString question;
        bool cancelledAfterYes;
    };
    // Unconfigured, the question warns that the program ends and Yes leaves Cancelled false;
    // configured, Cancelled is true after Yes. Neither case writes Config.ini.
    const std::vector<Case> cases = {
        {false,
         "You have never configured Horalis before.  Quitting the wizard\nwill end the program.  "
         "Are you sure you want to quit?",
         false},
        {true, "Are you sure you want to close the wizard?", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question.toStdString());
        if (c.configured)
            Configure("Networked=0\n");
        m_manager.reset();
        auto wizard = OpenWizard();
        // No keeps the wizard open.
        {
            ModalDriver driver;
            driver.Then([&](QWidget* box) {
                EXPECT_EQ(box->windowTitle(), "Confirm");
                EXPECT_EQ(MessageText(box), c.question);
                PressButton(box, "&No");
            });
            Click(*wizard, "CancelButton");
            driver.Finish();
        }
        EXPECT_TRUE(wizard->isVisible());
        // Yes ends it without OK, from exec() as the main window runs it.
        ModalDriver driver;
        driver.Then([](QWidget* wizardWindow) {
            // Later, so that this step returns before the question is asked.
            QPushButton* cancel = Child<QPushButton>(*wizardWindow, "CancelButton");
            QTimer::singleShot(0, cancel, [cancel] { QTest::mouseClick(cancel, Qt::LeftButton); });
        });
        driver.Then([](QWidget* box) { PressButton(box, "&Yes"); });
        // Hidden first, so that exec() shows it again as a modal dialog.
        wizard->hide();
        EXPECT_EQ(wizard->exec(), QDialog::Rejected);
        driver.Finish();
        EXPECT_FALSE(wizard->Saved());
        EXPECT_EQ(wizard->Cancelled(), c.cancelledAfterYes);
        // Config.ini exists only when Configure wrote it; cancelling writes nothing.
        EXPECT_EQ(fs::exists(m_folder.File("data/Config.ini")), c.configured) << "nothing written";
    }
}

// Renders the welcome, network, server and templates pages, then goes back twice to the network
// page and switches to stand-alone to render the local page.
TEST_F(Wizard, EveryPageLooksRight) {
    Configure("Networked=1\nNetwork Scan Style=1\nIP Start=192.168.10.1\nIP End=192.168.10.254\n"
              "AD Root=LDAP://OU=Pupils,DC=school,DC=example\n");
    for (const char* name : {"School days", "Weekend", "Holidays"})
    {
        // Only Weekend gets a description, so one row shows the "name (description)" form.
        const std::string desc = name == std::string("Weekend") ? "Saturday and Sunday" : "";
        test::InsertTemplateRow(m_db, name, desc, test::StreamOf(test::MakeTemplate(name, desc, 0)));
    }
    m_system->states = {{"HoraSrv", 3}, {"HoraClient", 2}};
    auto wizard = OpenWizard();
    test::RenderToPng(*wizard, "wizard-welcome");
    Click(*wizard, "NextBtn");
    test::RenderToPng(*wizard, "wizard-network");
    Click(*wizard, "NextBtn");
    test::RenderToPng(*wizard, "wizard-server");
    Click(*wizard, "NextBtn");
    test::RenderToPng(*wizard, "wizard-templates");
    Click(*wizard, "BackBtn");
    Click(*wizard, "BackBtn");
    Child<QRadioButton>(*wizard, "Standalonerb")->setChecked(true);
    test::RenderToPng(*wizard, "wizard-standalone-choice");
    Click(*wizard, "NextBtn");
    Child<QCheckBox>(*wizard, "CheckBox1")->setChecked(true);
    SetText(*wizard, "PassEdit", "secret");
    test::RenderToPng(*wizard, "wizard-local");
}

// The stand-alone page's button with the services in `states`.
class WizardServices : public Wizard {
protected:
    // Stand-alone mode leads from the network page straight to the local page.
    std::unique_ptr<TWizardForm> OpenLocalPage() {
        auto wizard = OpenWizard();
        Click(*wizard, "NextBtn");
        StandAlone(*wizard);
        Click(*wizard, "NextBtn");
        EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabLocalInstall);
        return wizard;
    }
    std::unique_ptr<TWizardForm> OpenServerPage() {
        auto wizard = OpenWizard();
        Click(*wizard, "NextBtn");
        // The neighbourhood search needs no range, so Next passes the network page.
        Child<QRadioButton>(*wizard, "NetworkedRB")->setChecked(true);
        Child<QRadioButton>(*wizard, "rbNetNeighbours")->setChecked(true);
        Click(*wizard, "NextBtn");
        EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabServiceInstall);
        return wizard;
    }
    using Calls = std::vector<std::string>;
};

TEST_F(WizardServices, LocalInstallInstallsAndStartsTheServerThenTheAgent) {
    auto wizard = OpenLocalPage();
    Child<QSpinBox>(*wizard, "localSEPort")->setValue(6300);
    auto* button = Child<QPushButton>(*wizard, "LocalInstallUninstallServiceButton");
    EXPECT_EQ(button->text(), "Install");
    Click(*wizard, "LocalInstallUninstallServiceButton");
    // Install does the server first and then the agent, each installed and then started.
    EXPECT_EQ(m_system->calls,
              (Calls{"install HoraSrv", "start HoraSrv", "install HoraClient", "start HoraClient"}));
    EXPECT_EQ(Child<QLabel>(*wizard, "LocalServerStatus")->text(), "Started");
    EXPECT_EQ(Child<QLabel>(*wizard, "LocalClientStatus")->text(), "Started");
    EXPECT_EQ(button->text(), "Uninstall");
    // The agent was given this PC and the port of the page.
    const ClientSettings agent = ClientSettings::Load(m_folder.File("data/HoraCli.ini"));
    EXPECT_EQ(agent.serverHost, GetComputerFQDN());
    EXPECT_EQ(agent.serverPort, 6300);
    // The server file takes the same port from the local page.
    EXPECT_EQ(ServerSettings::Read(IniFile(m_folder.File("data/HoraSrv.ini"))).port, 6300);

    Click(*wizard, "LocalInstallUninstallServiceButton");
    // Uninstall runs in the same server-then-agent order, stopping each one before removing it.
    EXPECT_EQ(m_system->calls,
              (Calls{"install HoraSrv", "start HoraSrv", "install HoraClient", "start HoraClient",
                     "stop HoraSrv", "remove HoraSrv", "stop HoraClient", "remove HoraClient"}));
    EXPECT_EQ(Child<QLabel>(*wizard, "LocalServerStatus")->text(), "Uninstalled");
    EXPECT_EQ(button->text(), "Install");
}

TEST_F(WizardServices, LocalUninstallOfAServerInstalledButStoppedSkipsTheStop) {
    // Both are started, so the button offers Uninstall.
    m_system->states = {{"HoraSrv", 3}, {"HoraClient", 3}};
    auto wizard = OpenLocalPage();
    ASSERT_EQ(Child<QPushButton>(*wizard, "LocalInstallUninstallServiceButton")->text(), "Uninstall");
    // Stopped behind the wizard's back.
    m_system->states["HoraSrv"] = 2;
    Click(*wizard, "LocalInstallUninstallServiceButton");
    // The status is read again at click time: with the server at 2, no stop is sent for it.
    EXPECT_EQ(m_system->calls, (Calls{"remove HoraSrv", "stop HoraClient", "remove HoraClient"}));
    EXPECT_EQ(Child<QLabel>(*wizard, "LocalServerStatus")->text(), "Uninstalled");
    EXPECT_EQ(Child<QLabel>(*wizard, "LocalClientStatus")->text(), "Uninstalled");
}

TEST_F(WizardServices, AFailedStepIsReportedWithTheAdministratorsCommandAndEndsTheAction) {
    struct Case {
        const char* name;
        std::map<std::string, int> states;
        std::string failing;
        bool serverPage;
        QString text; // the first lines of the error box
        std::string command;
        Calls calls;
    };
    // Steps already done are skipped. In "agent start" only the agent's start runs. In "agent
    // install" the server at 2 gets only a start before the agent's install fails and ends the
    // action.
    const std::vector<Case> cases = {
        {"server install", {{"HoraSrv", 1}, {"HoraClient", 1}}, "install HoraSrv", false,
         "An error occurred installing the Horalis server.\nYou need to be logged in as an administrator.",
         "admin install HoraSrv", {"install HoraSrv"}},
        {"agent start", {{"HoraSrv", 3}, {"HoraClient", 2}}, "start HoraClient", false,
         "An error occurred starting the Horalis Agent.\nPlease check you have rights to start services on this PC",
         "admin start HoraClient", {"start HoraClient"}},
        {"agent install", {{"HoraSrv", 2}, {"HoraClient", 0}}, "install HoraClient", false,
         "An error occurred installing the Horalis Agent.\nYou need to be logged in as an administrator.",
         "admin install HoraClient", {"start HoraSrv", "install HoraClient"}},
        {"server start on the network page", {{"HoraSrv", 2}, {"HoraClient", 1}}, "start HoraSrv", true,
         "An error occurred starting the Horalis server.\nPlease check you have rights to start services on this PC",
         "admin start HoraSrv", {"start HoraSrv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_system = std::make_shared<FakeSystem>();
        m_system->states = c.states;
        m_system->failing = {c.failing};
        // The last case fails a server start, which the server page's own button performs.
        auto wizard = c.serverPage ? OpenServerPage() : OpenLocalPage();
        const TWizardForm::Page page = wizard->CurrentPage();
        ModalDriver driver;
        driver.Then([&](QWidget* box) {
            EXPECT_EQ(box->windowTitle(), "Error");
            const QString text = MessageText(box);
            // The text is the fixed two lines, a blank line, the step's error and, last, the
            // administrator's command.
            EXPECT_TRUE(text.startsWith(c.text + "\n\n")) << text.toStdString();
            EXPECT_TRUE(text.contains("access denied")) << text.toStdString();
            EXPECT_TRUE(text.endsWith(QString::fromStdString("\n" + c.command))) << text.toStdString();
            PressButton(box, "OK");
        });
        Click(*wizard, c.serverPage ? "NetInstallUninstallServerServiceButton"
                                    : "LocalInstallUninstallServiceButton");
        driver.Finish();
        EXPECT_EQ(m_system->calls, c.calls);
        EXPECT_EQ(wizard->CurrentPage(), page);
    }
}

TEST_F(WizardServices, StopAndRemoveFailuresEndTheUninstall) {
    struct Case {
        std::string failing;
        QString text;
        Calls calls;
    };
    // Each failure ends the uninstall at that step, so no later step appears in calls.
    const std::vector<Case> cases = {
        {"stop HoraSrv",
         "An error occurred stopping the Horalis server.\nPlease check you have rights to stop services on this PC",
         {"stop HoraSrv"}},
        {"remove HoraSrv",
         "An error occurred uninstalling the Horalis server.\nYou need to be logged in as an administrator.",
         {"stop HoraSrv", "remove HoraSrv"}},
        {"stop HoraClient",
         "An error occurred stopping the Horalis Agent.\nPlease check you have rights to stop services on this PC",
         {"stop HoraSrv", "remove HoraSrv", "stop HoraClient"}},
        {"remove HoraClient",
         "An error occurred uninstalling the Horalis Agent.\nYou need to be logged in as an administrator.",
         {"stop HoraSrv", "remove HoraSrv", "stop HoraClient", "remove HoraClient"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        m_system = std::make_shared<FakeSystem>();
        m_system->states = {{"HoraSrv", 3}, {"HoraClient", 3}};
        m_system->failing = {c.failing};
        auto wizard = OpenLocalPage();
        ModalDriver driver;
        driver.Then([&](QWidget* box) {
            EXPECT_TRUE(MessageText(box).startsWith(c.text + "\n\n")) << MessageText(box).toStdString();
            PressButton(box, "OK");
        });
        Click(*wizard, "LocalInstallUninstallServiceButton");
        driver.Finish();
        EXPECT_EQ(m_system->calls, c.calls);
    }
}

TEST_F(WizardServices, WithoutRightsTheUserIsAskedOnceAndMayGoOn) {
    m_system->canControl = false;
    auto wizard = OpenLocalPage();
    const QString question =
        "You do not appear to have administrative rights on this PC.\nContinue anyway?";
    {
        ModalDriver driver;
        driver.Then([&](QWidget* box) {
            EXPECT_EQ(box->windowTitle(), "Confirm");
            EXPECT_EQ(MessageText(box), question);
            PressButton(box, "&No");
        });
        Click(*wizard, "LocalInstallUninstallServiceButton");
        driver.Finish();
    }
    // No stops everything: not one service step ran.
    EXPECT_TRUE(m_system->calls.empty());
    ModalDriver driver;
    driver.Then([&](QWidget* box) { PressButton(box, "&Yes"); });
    Click(*wizard, "LocalInstallUninstallServiceButton");
    driver.Finish();
    // Yes lets all four install and start steps run.
    EXPECT_EQ(m_system->calls.size(), 4u);
}

TEST_F(WizardServices, TheServerPageInstallsReportsAndUninstalls) {
    auto wizard = OpenServerPage();
    Child<QSpinBox>(*wizard, "ServerPort")->setValue(6400);
    {
        ModalDriver driver;
        driver.Then([](QWidget* box) {
            EXPECT_EQ(box->windowTitle(), "Information");
            EXPECT_EQ(MessageText(box), "Horalis Server installed OK");
            PressButton(box, "OK");
        });
        Click(*wizard, "NetInstallUninstallServerServiceButton");
        driver.Finish();
    }
    EXPECT_EQ(m_system->calls, (Calls{"install HoraSrv", "start HoraSrv"}));
    EXPECT_EQ(Child<QLabel>(*wizard, "HoralisServerStatusLbl")->text(), "Started");
    // The server starts on the port of the page.
    EXPECT_EQ(ServerSettings::Read(IniFile(m_folder.File("data/HoraSrv.ini"))).port, 6400);
    // The server page writes no agent settings file.
    EXPECT_FALSE(fs::exists(m_folder.File("data/HoraCli.ini")));

    Click(*wizard, "NetInstallUninstallServerServiceButton");
    EXPECT_EQ(m_system->calls,
              (Calls{"install HoraSrv", "start HoraSrv", "stop HoraSrv", "remove HoraSrv"}));
    EXPECT_EQ(Child<QLabel>(*wizard, "HoralisServerStatusLbl")->text(), "Uninstalled");

    // Starting already: nothing to do.
    m_system->states["HoraSrv"] = 4;
    // Back and then Next again, so the page reads the status anew.
    Click(*wizard, "BackBtn");
    Click(*wizard, "NextBtn");
    EXPECT_EQ(Child<QLabel>(*wizard, "HoralisServerStatusLbl")->text(), "Starting");
    ModalDriver driver;
    driver.Then([](QWidget* box) {
        EXPECT_EQ(MessageText(box), "The Horalis server has already been installed");
        PressButton(box, "OK");
    });
    Click(*wizard, "NetInstallUninstallServerServiceButton");
    driver.Finish();
    // Still four calls: the already-installed answer sends no step.
    EXPECT_EQ(m_system->calls.size(), 4u);
}

// The templates page of a stand-alone wizard.
class WizardTemplates : public Wizard {
protected:
    std::unique_ptr<TWizardForm> OpenTemplatesPage() {
        // The agent must be Started for Next to pass the local page.
        m_system->states["HoraClient"] = 3;
        auto wizard = OpenWizard();
        Click(*wizard, "NextBtn");
        StandAlone(*wizard);
        Click(*wizard, "NextBtn");
        Click(*wizard, "NextBtn");
        EXPECT_EQ(wizard->CurrentPage(), TWizardForm::tabSchemes);
        return wizard;
    }

    // Fills the template editor and presses its OK.
    static ModalDriver::Step FillEditor(const QString& name, const QString& description) {
        // The step receives the modal that opened; if it is not the editor, the step fails and
        // leaves it alone.
        return [name, description](QWidget* modal) {
            auto* editor = qobject_cast<TEditTemplateForm*>(modal);
            ASSERT_NE(editor, nullptr) << modal->objectName().toStdString();
            editor->Edit1()->setText(name);
            editor->Edit2()->setText(description);
            // A single address is filled in only when the list is empty, so an edited template
            // keeps its own.
            if (editor->URLS()->toPlainText().trimmed().isEmpty())
                editor->URLS()->setPlainText("example.org");
            PressButton(modal, "OK");
        };
    }

    static QStringList RowTexts(TWizardForm& wizard) {
        QStringList texts;
        auto* list = Child<TTemplateList>(wizard, "TemplatesVT");
        for (int i = 0; i < list->RowCount(); ++i)
            texts << list->Row(i)->text(0);
        return texts;
    }

    static void SelectRow(TWizardForm& wizard, const QString& text) {
        auto* list = Child<TTemplateList>(wizard, "TemplatesVT");
        // Returns at the first row whose text matches; later duplicates are not selected.
        for (int i = 0; i < list->RowCount(); ++i)
            if (list->Row(i)->text(0) == text)
                return list->SelectOnly(list->Row(i));
        ADD_FAILURE() << "no row " << text.toStdString();
    }

    std::int64_t RowsNamed(const std::string& name) const {
        // Counts rows straight from the database, without the wizard, to see what has been
        // committed.
        return test::QueryInt(m_db, "SELECT COUNT(*) FROM Templates WHERE TemplateName = '" + name + "'");
    }
};

TEST_F(WizardTemplates, ANewTemplateDeletedLeavesNoTraceAndAStoredOneGoesOnlyOnFinish) {
    // stored holds the new row's id, which is compared with the wizard's pending deletions.
    const std::int64_t stored =
        test::InsertTemplateRow(m_db, "Stored", "", test::StreamOf(test::MakeTemplate("Stored", "", 0)));
    {
        // Deleted, then the wizard is cancelled: the template stays.
        auto wizard = OpenTemplatesPage();
        SelectRow(*wizard, "Stored");
        Click(*wizard, "DeleteTemplateBtn");
        EXPECT_TRUE(RowTexts(*wizard).isEmpty());
        // The deletion is tracked by the row's id while the row is still in the database.
        EXPECT_TRUE(wizard->IsTemplateDeleted(static_cast<std::int32_t>(stored)));
        ModalDriver driver;
        driver.Then([](QWidget* box) { PressButton(box, "&Yes"); });
        Click(*wizard, "CancelButton");
        driver.Finish();
        EXPECT_FALSE(wizard->Saved());
        // Cancelling drops the pending deletion, so TemplatesDeleted is false and the row stays.
        EXPECT_FALSE(wizard->TemplatesDeleted());
        EXPECT_EQ(RowsNamed("Stored"), 1);
    }
    auto wizard = OpenTemplatesPage();
    EXPECT_EQ(RowTexts(*wizard), QStringList{"Stored"});
    {
        ModalDriver driver;
        driver.Then(FillEditor("Fresh", "for a day"));
        Click(*wizard, "AddTemplateBtn");
        driver.Finish();
    }
    // Rows show as the name, or as name (description), in alphabetical order in these lists.
    EXPECT_EQ(RowTexts(*wizard), (QStringList{"Fresh (for a day)", "Stored"}));
    // The new row is the selected one: Delete takes it straight away.
    Click(*wizard, "DeleteTemplateBtn");
    EXPECT_EQ(RowTexts(*wizard), QStringList{"Stored"});
    SelectRow(*wizard, "Stored");
    Click(*wizard, "DeleteTemplateBtn");
    // Deleting a stored row only marks it; the database keeps the row until Finish.
    EXPECT_EQ(RowsNamed("Stored"), 1) << "not before Finish";
    {
        ModalDriver driver;
        driver.Then(FillEditor("Keep", ""));
        Click(*wizard, "AddTemplateBtn");
        driver.Finish();
    }
    Click(*wizard, "NextBtn");
    ASSERT_TRUE(wizard->Saved());
    EXPECT_TRUE(wizard->TemplatesDeleted());
    EXPECT_TRUE(wizard->IsTemplateDeleted(static_cast<std::int32_t>(stored)));
    EXPECT_EQ(RowsNamed("Stored"), 0);
    // Fresh was added and deleted before Finish, so it was never written.
    EXPECT_EQ(RowsNamed("Fresh"), 0);
    EXPECT_EQ(RowsNamed("Keep"), 1);
}

TEST_F(WizardTemplates, ANameAndDescriptionTakenAlreadyAreRefused) {
    test::InsertTemplateRow(m_db, "School", "", test::StreamOf(test::MakeTemplate("School", "", 0)));
    test::InsertTemplateRow(m_db, "Games", "", test::StreamOf(test::MakeTemplate("Games", "", 0)));
    auto wizard = OpenTemplatesPage();
    const QString taken = "A Time Template with that name already exists";
    const auto refusal = [taken](QWidget* box) {
        EXPECT_EQ(MessageText(box), taken);
        PressButton(box, "OK");
    };
    // After a refusal the editor is still open, and it is cancelled so that nothing changes.
    const auto cancelEditor = [](QWidget* editor) { PressButton(editor, "Cancel"); };
    struct Case {
        const char* name;
        const char* button;
        QString selected; // for Edit
        std::vector<ModalDriver::Step> steps;
        QStringList rows;
    };
    // The cases build on each other: the second adds School (Weekend), which the fourth collides
    // with, and the fifth renames Games to Play after a first refusal. A clash needs both name and
    // description to match, and keeping a row's own name is no clash.
    const std::vector<Case> cases = {
        {"add: same name and description", "AddTemplateBtn", {},
         {FillEditor("School", ""), refusal, cancelEditor}, {"Games", "School"}},
        {"add: same name, another description", "AddTemplateBtn", {},
         {FillEditor("School", "Weekend")}, {"Games", "School", "School (Weekend)"}},
        {"edit: renamed onto another", "EditTemplateBtn", "Games",
         {FillEditor("School", ""), refusal, cancelEditor}, {"Games", "School", "School (Weekend)"}},
        {"edit: new description onto another", "EditTemplateBtn", "School (Weekend)",
         {FillEditor("School", ""), refusal, cancelEditor}, {"Games", "School", "School (Weekend)"}},
        {"edit: refused, then corrected in the editor again", "EditTemplateBtn", "Games",
         {FillEditor("School", ""), refusal, FillEditor("Play", "")},
         {"Play", "School", "School (Weekend)"}},
        {"edit: unchanged name", "EditTemplateBtn", "School",
         {FillEditor("School", "")}, {"Play", "School", "School (Weekend)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Add cases leave the selection alone; Edit acts on the row selected here.
        if (!c.selected.isEmpty())
            SelectRow(*wizard, c.selected);
        ModalDriver driver;
        for (const auto& step : c.steps)
            driver.Then(step);
        Click(*wizard, c.button);
        driver.Finish();
        EXPECT_EQ(RowTexts(*wizard), c.rows);
    }
    // Finish writes the list: three templates, with Games gone under its new name Play.
    Click(*wizard, "NextBtn");
    ASSERT_TRUE(wizard->Saved());
    TTemplatesDB saved;
    saved.SetConnection(m_db);
    ASSERT_TRUE(saved.Load());
    EXPECT_EQ(saved.Count(), 3);
    EXPECT_NE(saved.FindByNameAndDesc("Play", ""), nullptr);
    EXPECT_NE(saved.FindByNameAndDesc("School", "Weekend"), nullptr);
    EXPECT_EQ(saved.FindByName("Games"), nullptr);
}

} // namespace
} // namespace horalis
