#include "platform/Sessions.h"
#include "DesktopTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <sddl.h>

namespace horalis {
namespace {

std::string OwnUserName() {
    wchar_t name[256];
    DWORD size = 256;
    if (!GetUserNameW(name, &size))
        return "";
    std::string narrow;
    for (const wchar_t* c = name; *c != L'\0'; ++c)
        narrow += static_cast<char>(*c); // account names here are ASCII
    return narrow;
}

// Wine has one session, the Linux user's, at the console: the tests' user.
TEST(SessionsTest, TheConsoleSessionIsOursWithItsUsersSid) {
    platform::DesktopSession session;
    std::string why;
    ASSERT_TRUE(platform::Sessions().ActiveDesktopSession(session, &why)) << why;
    EXPECT_EQ(session.source, "wts");
    EXPECT_EQ(session.userName, OwnUserName());
    DWORD own = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &own));
    EXPECT_EQ(session.sessionId, static_cast<long>(own));
    EXPECT_EQ(session.sid, test::OwnSid());
    EXPECT_EQ(session.sid.rfind("S-1-5-", 0), 0u) << session.sid;
    EXPECT_EQ(session.uid, -1);
    EXPECT_FALSE(session.home.empty());
    EXPECT_FALSE(session.environment.empty());
    EXPECT_EQ(GetShellUserSID(), session.sid);
}

TEST(SessionsTest, SidsTurnBackIntoAccountNames) {
    const std::string sid = GetShellUserSID();
    ASSERT_FALSE(sid.empty());
    EXPECT_EQ(SIDToAccountName(sid), OwnUserName());
    struct Case {
        std::string sid;
        std::string name;
    };
    const Case cases[] = {
        {"S-1-5-18", "SYSTEM"},        {"", ""},          {"1000", ""}, // a uid means nothing here
        {"S-1-5-21-1-2-3-999999", ""}, {"not a sid", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SIDToAccountName(c.sid), c.name) << c.sid;
}

TEST(SessionsTest, TheShellIsTheSessionsExplorer) {
    // Wine runs explorer.exe for its desktop once the prefix is up.
    platform::ShellProcess shell;
    ASSERT_TRUE(FindShellProcess(shell));
    EXPECT_GT(shell.pid, 0);
    EXPECT_NE(shell.imagePath.find("explorer.exe"), std::string::npos) << shell.imagePath;
}

} // namespace
} // namespace horalis
