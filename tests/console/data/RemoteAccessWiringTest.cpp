// The manager hands every computer the remote access of Config.ini: SSH by
// default (known hosts and key pair in the data folder, the agent beside
// the console), the "not available" stand-in when switched off; NetBIOS
// names in front unless switched off.
#include "console/data/MPManager.h"
#include "console/network/NetBTRemoteHost.h"
#include "console/network/SshRemoteHost.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {

// What answers behind the NetBIOS queries, when they are on.
const IRemoteHost* BehindNetBIOS(const std::shared_ptr<const IRemoteHost>& host) {
    const auto* netBIOS = dynamic_cast<const TNetBTRemoteHost*>(host.get());
    return netBIOS != nullptr ? netBIOS->Inner().get() : host.get();
}

TEST(RemoteAccessWiringTest, TheManagerMakesTheHostOfItsSettings) {
    struct Case {
        const char* name;
        const char* config; // nullptr: no Config.ini
        bool ssh;
        std::uint16_t port;
        bool netBIOS = true;
    };
    const Case cases[] = {
        {"no configuration yet", nullptr, true, 22},
        {"SSH on another port", "[Remote Access]\nPort=2200\n", true, 2200},
        {"switched off", "[Remote Access]\nMethod=None\n", false, 0},
        {"DNS only", "[Remote Access]\nNetBIOS=0\n", true, 22, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempFolder temp("horalis-remote-wiring");
        if (c.config != nullptr)
            test::WriteTextFile(temp.File("Config.ini"), c.config);
        TMPManager::Places places;
        places.dataFolder = temp.Path().string();
        places.programFolder = temp.File("program");
        TMPManager manager(places);
        manager.LoadSettings();
        const auto host = manager.Computers().Access().remoteHost;
        ASSERT_NE(host, nullptr);
        EXPECT_EQ(dynamic_cast<const TNetBTRemoteHost*>(host.get()) != nullptr, c.netBIOS);
        const auto* ssh = dynamic_cast<const TSshRemoteHost*>(BehindNetBIOS(host));
        ASSERT_EQ(ssh != nullptr, c.ssh);
        if (ssh == nullptr)
            continue;
        EXPECT_EQ(ssh->HostOptions().ssh.port, c.port);
        EXPECT_EQ(ssh->HostOptions().agentProgram, temp.File("program/HoraCli"));
        EXPECT_EQ(ssh->HostOptions().clientIniFile, manager.ClientIniFile());
        EXPECT_EQ(ssh->KnownHosts().FileName(), temp.File("ssh_known_hosts"));
        EXPECT_EQ(ssh->KeyPair().PrivateKeyFile(), temp.File("console_ed25519"));
        // A prompt set later reaches the computers' host.
        bool asked = false;
        manager.SetPasswordPrompt([&](const std::string&, const std::string&, std::string&) {
            asked = true;
            return false;
        });
        const auto* prompted =
            dynamic_cast<const TSshRemoteHost*>(BehindNetBIOS(manager.Computers().Access().remoteHost));
        ASSERT_NE(prompted, nullptr);
        std::string password;
        ASSERT_TRUE(prompted->HostOptions().passwordPrompt);
        prompted->HostOptions().passwordPrompt("root", "pc", password);
        EXPECT_TRUE(asked);
    }
}

} // namespace
} // namespace horalis
