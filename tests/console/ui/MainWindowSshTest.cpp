// Installing the agent from the main window on a PC reached over SSH (a
// network namespace with sshd and a supervisor): the console asks the PC's
// password through its prompt, and the Actions window shows the agent
// installed; the grid follows.
#include "DbTestSupport.h"
#include "SshTestPC.h"
#include "console/data/Computer.h"
#include "console/data/ComputerList.h"
#include "console/data/MPManager.h"
#include "console/ui/ComputerGridModel.h"
#include "console/ui/MainForm.h"
#include "console/ui/PCInstallProgressForm.h"
#include "console/ui/SshPasswordPrompt.h"
#include "console/ui/WidgetRender.h"
#include "core/IniFile.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <QAction>
#include <QApplication>
#include <QTreeView>
#include <gtest/gtest.h>

#include <filesystem>

namespace horalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Before any thread exists: the PC's link lives in this process's own
// network.
const bool g_ownNetwork = test::EnterOwnNetwork(nullptr);

// Written both into the console's Config.ini and into the agent settings file, so the installed
// agent and the console share the same session text.
constexpr const char* SiteText = "Main window SSH test site";

TEST(MainWindowSsh, InstallAgentAsksThePasswordAndTheActionsWindowShowsItInstalled) {
    std::string reason;
    // EnterOwnNetwork acts only once. This call gives the reason when the move made at start-up
    // was not possible, and the test is then skipped rather than failed.
    if (!test::EnterOwnNetwork(&reason))
        GTEST_SKIP() << "SSH PCs need " << reason;
    test::TempFolder folder("horalis-main-ssh");
    fs::create_directories(folder.File("data"));
    test::SshTestPC pc(41, folder.File("pc"), {});
    std::string error;
    ASSERT_TRUE(pc.Start(&error)) << error;

    const db::ConnectionSettings settings = test::EmbeddedSettings(folder.File("Horalis.fdb"));
    test::CreateDatabase(settings);
    ASSERT_TRUE(TFirebirdDataModule::WriteSettings(folder.File("Settings.ini"), settings));
    test::WriteTextFile(folder.File("data/Config.ini"),
                        std::string("[Settings]\nUDP Port=5971\nNetworked=1\n[Security]\nSessionText=") +
                            SiteText + "\n[Remote Access]\nNetBIOS=0\nStart Limit=20\n");
    // The settings file prepared for agents (the wizard writes it).
    IniFile agentSettings;
    agentSettings.WriteInteger("Settings", "UDP Port", 5971);
    // The agent on the PC reaches the console at this process's end of the link. Its UDP port
    // matches the 5971 in Config.ini.
    agentSettings.WriteString("Server", "Hostname", "10.77.41.1");
    agentSettings.WriteString("Security", "SessionText", SiteText);
    ASSERT_TRUE(agentSettings.SaveToFile(folder.File("data/HoraCli.ini"), &error)) << error;

    auto manager = std::make_unique<TMPManager>(
        TMPManager::Places{folder.File("data"), folder.File("Settings.ini"), HORALIS_BIN_DIR});
    TMainForm window(std::move(manager));
    ASSERT_TRUE(window.Initialise());
    window.show();
    QStringList asked;
    // The asker records each user@host the console asks about and answers with the PC's default
    // root password. Returning true means a password was given.
    window.PasswordPrompt().SetAsker([&](const QString& user, const QString& host, QString& password) {
        asked << user + "@" + host;
        password = "pc-root-secret";
        return true;
    });
    TComputer* computer = nullptr;
    bool isNew = false;
    // The PC is added by its address, so the host in the password question is that address.
    window.Manager().FindOrAddComputer(pc.Address(), "", computer, isNew);
    window.ComputerRows().Append(computer);
    window.SelectComputers({computer});

    window.Action("InstallAgentAction")->trigger();
    ASSERT_NE(window.ActionsWindow(), nullptr);
    // The wait ends on success or on any status starting with "Error", so a failed install does
    // not use up the full 90 seconds.
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            QApplication::processEvents();
            return window.ActionsWindow()->StatusText(0) == "Agent Installed OK" ||
                   window.ActionsWindow()->StatusText(0).startsWith("Error");
        },
        90s));
    // On failure, the message shows the console's last error for the PC and what the PC's
    // supervisor and services printed.
    EXPECT_EQ(window.ActionsWindow()->StatusText(0), "Agent Installed OK")
        << computer->PCInfo().LastError() << "\n" << pc.LogText();
    // Exactly one question was asked, for root at the PC's address.
    EXPECT_EQ(asked, QStringList{"root@" + QString::fromStdString(pc.Address())});
    // Once installed, HoraClient runs as an s6 service on the PC.
    EXPECT_EQ(pc.ServiceStatus("HoraClient"), "up");
    EXPECT_TRUE(computer->AgentInstalled());
    EXPECT_EQ(window.ComputersGrid()->model()->index(0, ComputerGridModel::StatusColumn).data().toString(),
              "Installed");
    test::RenderToPng(*window.ActionsWindow(), "actions-installed");
}

} // namespace
} // namespace horalis
