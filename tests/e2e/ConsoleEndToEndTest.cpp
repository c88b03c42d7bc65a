// The administrator's whole path through the console: a template drawn in
// the editor of the main window and given to a user there; the agent fetches
// it when the user logs on, and the Protector closes the real Chromium window
// that shows a listed page.
#include "AgentFixture.h"
#include "TemplateServerProcess.h"
#include "console/data/MPManager.h"
#include "console/data/User.h"
#include "console/data/UserList.h"
#include "console/ui/EditTemplateForm.h"
#include "console/ui/MainForm.h"
#include "console/ui/ModalDriver.h"
#include "console/ui/TimeGrid.h"
#include "protector/BrowserTestSupport.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace horalis::test {
namespace {

using namespace std::chrono;

const std::map<std::string, std::string> Pages = {
    {"/forbidden.html", "<html><head><title>Arcade Games</title></head><body>games</body></html>"},
};
// By address only, so the window closes only if the Protector learnt the
// address from the browser.
const char* const ForbiddenSite = "127\\.0\\.0\\.1:[0-9]+/forbidden\\.html";

class ConsoleEndToEndTest : public AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        // The console opens the database in this process: its engine files
        // go below the test's folder too.
        ::setenv("HORALIS_DATA_ROOT", m_temp->File("console-root").c_str(), 1);
        m_server = std::make_unique<TemplateServerProcess>(m_temp->File("server"));
        std::string error;
        ASSERT_TRUE(m_display.Start(m_temp->File("display"), &error)) << error;
        ASSERT_TRUE(m_browsers.Open(m_display.Name(), &error)) << error;
        const passwd* user = ::getpwnam(m_user.c_str());
        ASSERT_NE(user, nullptr);
        if (::geteuid() == 0)
            m_chromium.RunAs(m_userUid, user->pw_gid);
        std::filesystem::create_directories(m_temp->File("console"));
        WriteTextFile(m_temp->File("console/Config.ini"),
                      "[Settings]\nNetworked=1\n[Remote Access]\nNetBIOS=0\n");
    }
    void TearDown() override {
        m_chromium.Stop();
        m_server.reset();
        AgentFixture::TearDown();
        ::unsetenv("HORALIS_DATA_ROOT");
    }

    std::unique_ptr<TemplateServerProcess> m_server;
    PageServer m_pages{Pages};
    DisplayBrowsers m_browsers;
    BrowserProcess m_chromium;
};

TEST_F(ConsoleEndToEndTest, ATemplateDrawnInTheConsoleClosesTheBlockedPage) {
    ASSERT_TRUE(m_server->Admin({"user", "add", m_user}));

    // Today stays blocked; three days on, the first five hours are allowed
    // with a drag across the grid.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    const int allowedDay = (local.tm_wday + 3) % 7;
    {
        TMainForm window(std::make_unique<TMPManager>(TMPManager::Places{
            m_temp->File("console"), m_server->Folder() + "/Settings.ini", HORALIS_BIN_DIR}));
        ASSERT_TRUE(window.Initialise());
        window.show();
        TUser* pupil = window.Manager().Users().Find(m_user);
        ASSERT_NE(pupil, nullptr);
        window.SelectUsers({pupil});

        ModalDriver driver;
        driver
            .Then([&](QWidget* modal) {
                auto* editor = qobject_cast<TEditTemplateForm*>(modal);
                ASSERT_NE(editor, nullptr);
                QTest::keyClicks(editor->Edit1(), "Drawn");
                QTest::keyClicks(editor->Edit2(), "Drawn in the console");
                editor->URLS()->setPlainText(ForbiddenSite);
                TTimeGrid* grid = editor->TimeGrid1();
                const QPoint from = grid->CellRect({allowedDay, 0}).center();
                const QPoint to = grid->CellRect({allowedDay, 9}).center();
                QTest::mousePress(grid, Qt::LeftButton, {}, from);
                QTest::mouseMove(grid, to);
                QTest::mouseRelease(grid, Qt::LeftButton, {}, to);
                PressButton(editor, "OK");
            })
            .Then([](QWidget* information) { PressButton(information, "OK"); });
        window.Action("NewUserTemplateAction")->trigger();
        ASSERT_TRUE(driver.Finish());
        EXPECT_NE(pupil->TemplateID(), -1);
    }

    // The user's desktop shows the page; the user logs on.
    ASSERT_TRUE(m_server->Start());
    std::string error;
    ASSERT_TRUE(m_chromium.StartChromium(m_display.Name(), m_temp->File("chromium"),
                                         m_pages.Url("/forbidden.html"), &error))
        << error;
    ASSERT_TRUE(WaitUntil([&] { return m_browsers.Showing("Arcade Games"); }, seconds(90)));
    WriteSettings("127.0.0.1", m_server->Port(),
                  {"[Settings]", "Debug=2", "[Server]",
                   "TimeServers=127.0.0.1:" + std::to_string(FreeUdpPort())});
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("Saving user template: Drawn Revision: ")) << LogText();

    TTimeTemplate received;
    ASSERT_TRUE(WaitUntil([&] { return received.LoadFromFile(TemplateFile()); }));
    EXPECT_EQ(received.TemplateDesc(), "Drawn in the console");
    const TTimeWindow* drawn = received.Days(allowedDay);
    ASSERT_NE(drawn, nullptr);
    for (int segment = 0; segment < drawn->SegmentCount(); ++segment)
        EXPECT_EQ(drawn->IsAllowed(segment), segment < 10) << "segment " << segment;

    ASSERT_TRUE(WaitUntil([&] { return !m_browsers.Showing("Arcade Games"); }, seconds(60)))
        << LogText();
    EXPECT_NE(LogText().find("Chromium URL is blocked: " + m_pages.Url("/forbidden.html")), std::string::npos)
        << LogText();
}

} // namespace
} // namespace horalis::test
