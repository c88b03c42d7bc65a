// From the template in the database to the browser window on the desktop:
// HoraSrv serves the user's template, HoraCli fetches it when the user logs
// on and starts the Protector in the session, and the Protector closes the
// windows of real browsers that show a blocked page.
#include "AgentFixture.h"
#include "TemplateServerProcess.h"
#include "core/ThisProduct.h"
#include "platform/ServiceControl.h"
#include "protector/BrowserTestSupport.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace horalis::test {
namespace {

using namespace std::chrono;

const std::map<std::string, std::string> Pages = {
    {"/forbidden.html",
     "<html><head><title>Arcade Games</title></head><body>games</body></html>"},
    {"/lessons.html", "<html><head><title>Maths Lessons</title></head><body>maths</body></html>"},
};
// By address only: the page titles do not match it, so the window closes
// only if the Protector learnt the address from the browser.
const char* const ForbiddenSite = "127\\.0\\.0\\.1:[0-9]+/forbidden\\.html";

class ProtectionEndToEndTest : public AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        m_server = std::make_unique<TemplateServerProcess>(m_temp->File("server"));
        std::string error;
        ASSERT_TRUE(m_display.Start(m_temp->File("display"), &error)) << error;
        ASSERT_TRUE(m_browsers.Open(m_display.Name(), &error)) << error;
        // The browsers are the desktop user's, as the Protector is.
        const passwd* user = ::getpwnam(m_user.c_str());
        ASSERT_NE(user, nullptr);
        if (::geteuid() == 0) {
            m_chromium.RunAs(m_userUid, user->pw_gid);
            m_firefox.RunAs(m_userUid, user->pw_gid);
        }
    }
    void TearDown() override {
        m_chromium.Stop();
        m_firefox.Stop();
        m_server.reset();
        AgentFixture::TearDown();
    }

    // The server, running, with a liberal template blocked all week that
    // lists the forbidden page, assigned to the desktop user.
    void ServePupilsTemplate() {
    ASSERT_FALSE(m_server
                     ->AddTemplate("Pupils", {"--desc", "Pupils template", "--type", "liberal",
                                              "--site", ForbiddenSite})
                     .empty());
    ASSERT_TRUE(m_server->Admin({"user", "add", m_user}));
    ASSERT_TRUE(m_server->Admin({"assign", "user", m_user, "Pupils"}));
    ASSERT_TRUE(m_server->Start());
    }

    // Passes the Protector began since it last started.
    int PassesSinceStart() const {
        const std::string log = LogText();
        const auto start = log.rfind("---> Prot: Protecting with template: ");
        if (start == std::string::npos)
            return 0;
        return CountOf(log.substr(start), "---> Prot: Checking for Browsers");
    }

    // True once every browser window has the address its session file
    // gives it (the files follow a page after a second or two).
    bool AllAddressesKnown(std::size_t windows) {
        const auto found = m_browsers.WindowsWithAddresses();
        return found.size() == windows &&
               std::all_of(found.begin(), found.end(),
                           [](const BrowserWindow& w) { return w.resolved; });
    }

    PageServer m_pages{Pages};
    std::unique_ptr<TemplateServerProcess> m_server;
    DisplayBrowsers m_browsers;
    BrowserProcess m_chromium;
    BrowserProcess m_firefox;
};

TEST_F(ProtectionEndToEndTest, BlockedPageClosesInEveryBrowserAndAnAllowedMomentClosesNothing) {
    ServePupilsTemplate();
    if (HasFatalFailure())
        return;

    // The user's desktop: Chromium with both pages, Firefox with the forbidden one.
    std::string error;
    ASSERT_TRUE(m_chromium.StartChromium(m_display.Name(), m_temp->File("chromium"),
                                         m_pages.Url("/lessons.html"), &error))
        << error;
    ASSERT_TRUE(m_firefox.StartFirefox(m_display.Name(), m_temp->File("firefox"),
                                       m_pages.Url("/forbidden.html"), &error))
        << error;
    ASSERT_TRUE(WaitUntil([&] { return m_browsers.Showing("Maths Lessons"); }, seconds(90)));
    ASSERT_TRUE(m_chromium.OpenChromiumWindow(m_pages.Url("/forbidden.html")));
    ASSERT_TRUE(WaitUntil([&] { return m_browsers.CountShowing("Arcade Games") == 2; },
                          seconds(90)));
    ASSERT_TRUE(WaitUntil([&] { return AllAddressesKnown(3); }, seconds(90)));

    // The user logs on: the agent fetches the template and starts the Protector.
    WriteSettings("127.0.0.1", m_server->Port(),
                  {"[Settings]", "Debug=2", "[Server]",
                   "TimeServers=127.0.0.1:" + std::to_string(FreeUdpPort())});
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("Saving user template: Pupils Revision: ")) << LogText();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils")) << LogText();

    // Both windows with the forbidden page close within two passes; the
    // lessons stay, and Chromium with them.
    ASSERT_TRUE(WaitUntil([&] { return !m_browsers.Showing("Arcade Games"); }, seconds(60)))
        << LogText();
    EXPECT_LE(PassesSinceStart(), 2) << LogText();
    const std::string log = LogText();
    EXPECT_NE(log.find("---> Prot:      Firefox URL is blocked: " + m_pages.Url("/forbidden.html")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("---> Prot:          Chromium URL is blocked: " +
                       m_pages.Url("/forbidden.html")),
              std::string::npos)
        << log;
    EXPECT_TRUE(m_browsers.Showing("Maths Lessons"));
    EXPECT_TRUE(m_chromium.Process().Running());

    // Now a liberal template allowed all week: the agent is told to fetch
    // again, and the page may be shown.
    ASSERT_FALSE(m_server
                     ->AddTemplate("Pupils",
                                   {"--desc", "Pupils template", "--type", "liberal", "--site",
                                    ForbiddenSite, "--allow", "Sun-Sat", "00:00-24:00"},
                                   true)
                     .empty());
    ASSERT_TRUE(SendServiceControl("", "HoraClient", ControlFetchTemplateAgain));
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils", 2)) << LogText();
    ASSERT_TRUE(m_chromium.OpenChromiumWindow(m_pages.Url("/forbidden.html")));
    ASSERT_TRUE(WaitUntil([&] { return m_browsers.Showing("Arcade Games"); }, seconds(90)));
    // An allowed moment of a liberal template looks at no browser: after two
    // more passes' time both pages are still there.
    const auto openedAt = steady_clock::now();
    WaitUntil([&] { return !m_browsers.Showing("Arcade Games"); }, seconds(12));
    EXPECT_GE(steady_clock::now() - openedAt, seconds(12));
    EXPECT_TRUE(m_browsers.Showing("Arcade Games"));
    EXPECT_TRUE(m_browsers.Showing("Maths Lessons"));
    EXPECT_EQ(PassesSinceStart(), 0) << LogText();
}

TEST_F(ProtectionEndToEndTest, WithTheServerDownTheLastTemplateStillClosesABlockedPage) {
    ServePupilsTemplate();
    if (HasFatalFailure())
        return;
    WriteSettings("127.0.0.1", m_server->Port(),
                  {"[Settings]", "Debug=2", "[Server]",
                   "TimeServers=127.0.0.1:" + std::to_string(FreeUdpPort())});

    // A first logon at school: the agent keeps the user's template.
    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("---> Prot: Protecting with template: Pupils")) << LogText();
    ASSERT_EQ(m_agent->Stop(), 0);
    LogOff();

    // Away from the server, with the forbidden page open.
    m_server->Stop();
    std::string error;
    ASSERT_TRUE(m_chromium.StartChromium(m_display.Name(), m_temp->File("chromium"),
                                         m_pages.Url("/forbidden.html"), &error))
        << error;
    ASSERT_TRUE(WaitUntil([&] { return m_browsers.Showing("Arcade Games"); }, seconds(90)));
    ASSERT_TRUE(WaitUntil([&] { return AllAddressesKnown(1); }, seconds(90)));

    StartAgent();
    LogOn();
    ASSERT_TRUE(WaitForLog("Error fetching details: Cannot establish connection: ")) << LogText();
    ASSERT_TRUE(
        WaitForLog("Offline: protecting with the last user template of \"" + m_user + "\": Pupils"))
        << LogText();
    ASSERT_TRUE(WaitUntil([&] { return !m_browsers.Showing("Arcade Games"); }, seconds(60)))
        << LogText();
    EXPECT_NE(LogText().find("---> Prot:          Chromium URL is blocked: " +
                             m_pages.Url("/forbidden.html")),
              std::string::npos);
}

} // namespace
} // namespace horalis::test
