// The protected user kills its Protector as soon as it appears, again and
// again: the agent (root) then ends, itself, the user's browsers that show a
// blocked page, as their session files tell it. The browser here runs on a
// display of its own, which the Protector never looks at, so only the
// agent's own enforcement can end it.
#include "AgentFixture.h"
#include "protector/BrowserTestSupport.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace horalis::test {
namespace {

using namespace std::chrono;

// A page of this test's own: the agent ends every browser of the desktop user
// that shows a blocked page, and other tests run browsers as that user at the
// same time.
const std::map<std::string, std::string> Pages = {
    {"/tamper-target.html",
     "<html><head><title>Arcade Games</title></head><body>games</body></html>"},
};
const char* const ForbiddenSite = "127\\.0\\.0\\.1:[0-9]+/tamper-target\\.html";

class TamperEndToEndTest : public AgentFixture {
protected:
    void SetUp() override {
        AgentFixture::SetUp();
        if (::geteuid() != 0)
            GTEST_SKIP() << "the desktop user must be another account than the agent's (root)";
        std::string error;
        ASSERT_TRUE(m_otherDisplay.Start(m_temp->File("other-display"), &error)) << error;
        ASSERT_TRUE(m_browsers.Open(m_otherDisplay.Name(), &error)) << error;
        const passwd* user = ::getpwnam(m_user.c_str());
        ASSERT_NE(user, nullptr);
        m_userGid = static_cast<long>(user->pw_gid);
        m_chromium.RunAs(m_userUid, m_userGid);
    }
    void TearDown() override {
        m_killer.reset();
        m_chromium.Stop();
        AgentFixture::TearDown();
    }

    // The user's script: kills every Protector of this agent it sees, every
    // 20 ms. (The bracket keeps the pattern from matching the script itself.)
    void StartKillingProtectors() {
        const std::string pattern = "HoraCl[i] /P --config " + OutputFolder() + "/Protector.INI";
        m_killer = std::make_unique<BackgroundProcess>(
            "/usr/bin/setpriv",
            std::vector<std::string>{
                "--reuid=" + std::to_string(m_userUid), "--regid=" + std::to_string(m_userGid),
                "--clear-groups", "/bin/sh", "-c",
                "while :; do pkill -KILL -f -- \"$0\"; sleep 0.02; done", pattern},
            m_temp->File("killer.log"));
        ASSERT_GT(m_killer->Pid(), 0);
    }

    PageServer m_pages{Pages};
    InProcessServer m_server;
    VirtualDisplay m_otherDisplay;
    DisplayBrowsers m_browsers;
    BrowserProcess m_chromium;
    std::unique_ptr<BackgroundProcess> m_killer;
    long m_userGid = -1;
};

TEST_F(TamperEndToEndTest, KillingEveryProtectorEndsTheBrowserThatShowsABlockedPage) {
    std::string error;
    ASSERT_TRUE(m_chromium.StartChromium(m_otherDisplay.Name(), m_temp->File("chromium"),
                                         m_pages.Url("/tamper-target.html"), &error))
        << error;
    // Its session file knows the page.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto windows = m_browsers.WindowsWithAddresses();
            return windows.size() == 1 && windows[0].resolved;
        },
        seconds(90)));

    m_server.SetUserTemplate(m_user, MakeTemplate("Pupils", 7, ForbiddenSite));
    WriteSettings("127.0.0.1", m_server.Port(), {"Pass=500"});
    StartKillingProtectors();
    StartAgent();
    LogOn();

    ASSERT_TRUE(WaitForLog("The Protector keeps failing: the service enforces the template "
                           "itself until it keeps running",
                           1, seconds(60)))
        << LogText();
    ASSERT_TRUE(WaitUntil([&] { return !m_chromium.Process().Running(); }, seconds(60)))
        << LogText();
    EXPECT_TRUE(WaitForLog("Enforcing: ended Chromium (PID ")) << LogText();
    EXPECT_TRUE(WaitForLog("): it shows " + m_pages.Url("/tamper-target.html"))) << LogText();
}

} // namespace
} // namespace horalis::test
