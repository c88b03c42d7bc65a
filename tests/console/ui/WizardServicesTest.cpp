// The wizard's server button on the real platform layer, with the service
// manager's folders pointed at a temporary folder: the unit is written there
// and nothing reaches this machine's services.
#include "DbTestSupport.h"
#include "console/data/MPManager.h"
#include "console/ui/ModalDriver.h"
#include "console/ui/WizardForm.h"
#include "platform/ServiceControl.h"
#include "platform/linux/ServiceRuntime.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace horalis {
namespace {

namespace fs = std::filesystem;

// Points the service layer's unit and runtime folders at the temporary folder through environment
// variables for the life of one test, replacing any value already set, and creates the unit folder
// up front. The destructor unsets both so that they do not outlive the test.
class ServiceFolders {
public:
    explicit ServiceFolders(const test::TempFolder& root) {
        setenv("HORALIS_UNIT_DIR", root.File("units").c_str(), 1);
        setenv("HORALIS_RUNTIME_DIR", root.File("run").c_str(), 1);
        fs::create_directories(root.File("units"));
    }
    ~ServiceFolders() {
        unsetenv("HORALIS_UNIT_DIR");
        unsetenv("HORALIS_RUNTIME_DIR");
    }
};

// ASSERT in a void helper returns from the helper only, so a missing button fails the test while
// the caller carries on.
void Click(QWidget& wizard, const char* name) {
    auto* button = wizard.findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton);
}

TEST(WizardRealServices, TheServerPageRegistersTheServerWithThePreparedSettings) {
    // When the real service manager runs, registering the unit could reach it, so the test is
    // skipped there.
    if (platform::service_runtime::SystemdRuns())
        GTEST_SKIP() << "would change the real service manager";
    test::TempFolder folder;
    ServiceFolders services(folder);
    fs::create_directories(folder.File("data"));
    fs::create_directories(folder.File("program"));
    const db::ConnectionSettings database = test::EmbeddedSettings(folder.File("Horalis.fdb"));
    test::CreateDatabase(database);
    ASSERT_TRUE(TFirebirdDataModule::WriteSettings(folder.File("Settings.ini"), database));
    TMPManager manager(
        {folder.File("data"), folder.File("Settings.ini"), folder.File("program")});
    ASSERT_TRUE(manager.Initialise()) << manager.LastError();

    TWizardForm wizard;
    // Zero for the check minimum and the service pause keeps preparation and the service steps
    // from waiting. An empty naming context leaves the directory out of the root choice.
    wizard.SetNamingContextSource([] { return std::string(); });
    wizard.SetNetworkCheckMinimum(0);
    wizard.SetServicePause(0);
    wizard.SetManager(manager);
    wizard.show();
    // The wizard prepares itself after it is shown, so events are pumped until Prepared reports
    // done.
    ASSERT_TRUE(test::WaitUntil([&] {
        QApplication::processEvents();
        return wizard.Prepared();
    }));
    Click(wizard, "NextBtn");
    // Networked mode with the neighbourhood search needs no address range, so the second Next
    // reaches the server page.
    wizard.findChild<QRadioButton*>("NetworkedRB")->setChecked(true);
    wizard.findChild<QRadioButton*>("rbNetNeighbours")->setChecked(true);
    Click(wizard, "NextBtn");
    ASSERT_EQ(wizard.CurrentPage(), TWizardForm::tabServiceInstall);
    auto* status = wizard.findChild<QLabel*>("HoralisServerStatusLbl");
    EXPECT_EQ(status->text(), "Uninstalled");

    const std::string program = folder.File("program/HoraSrv");
    test::ModalDriver driver;
    // Without rights the wizard first asks whether to go on, and Yes is pressed. In both cases the
    // start error is the last box handled.
    if (!CreateLocalWizardServices(manager)->CanControlServices())
        driver.Then([](QWidget* box) { test::PressButton(box, "&Yes"); });
    // Registered; with no service manager running here it cannot be started.
    driver.Then([&](QWidget* box) {
        const QString text = test::MessageText(box);
        EXPECT_TRUE(text.startsWith("An error occurred starting the Horalis server.\n"
                                    "Please check you have rights to start services on this PC"))
            << text.toStdString();
        // The message ends with the command for starting by hand: the program path and /start,
        // each in single quotes.
        EXPECT_TRUE(text.endsWith(QString::fromStdString("\n'" + program + "' '/start'")))
            << text.toStdString();
        test::PressButton(box, "OK");
    });
    Click(wizard, "NetInstallUninstallServerServiceButton");
    driver.Finish();

    const std::string unit = test::ReadTextFile(folder.File("units/HoraSrv.service"));
    // The unit file written under units/ runs the program with the server settings file from the
    // data folder.
    EXPECT_NE(unit.find("ExecStart=\"" + program + "\" \"--config\" \"" +
                        folder.File("data/HoraSrv.ini") + "\""),
              std::string::npos)
        << unit;
    EXPECT_NE(unit.find("Type=notify"), std::string::npos);
    EXPECT_EQ(status->text(), "Installed");

    std::string error;
    // Removes the unit again through the same layer, so no registered service is left in the
    // temporary folder.
    EXPECT_TRUE(platform::ServiceControl().UninstallService("HoraSrv", &error)) << error;
}

} // namespace
} // namespace horalis
