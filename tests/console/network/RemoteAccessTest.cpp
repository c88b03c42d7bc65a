// The console's remote access settings, and the agent installed on the
// console's own PC through the platform's service control.
#include "console/network/NetBTRemoteHost.h"
#include "console/network/RemoteAccessSettings.h"
#include "console/network/RemotePCInfo.h"
#include "console/network/SshRemoteHost.h"
#include "platform/NetworkIdentity.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace horalis {
namespace {

namespace fs = std::filesystem;

// Each case writes a [Remote Access] section into its own ini file, reads it back, then checks
// both the parsed values and the host that CreateHost builds. The defaults are SSH as root on port
// 22 in /opt/horalis with a 30 second start limit and NetBIOS on.
TEST(RemoteAccessSettingsTest, ConfigValuesAreTakenWhenSensible) {
    struct Case {
        const char* name;
        const char* section; // the text of [Remote Access]; nullptr: no file
        bool useSsh;
        const char* user;
        int port;
        const char* folder;
        int startLimit;
        // Defaults to true, so only the cases that switch NetBIOS off or leave it unreadable give
        // it.
        bool netBIOS = true;
    };
    // "out of range" shows each bad value (port above 65535, a zero limit, a relative folder, an
    // empty user) falling back to its default. "NetBIOS unreadable" keeps NetBIOS on, and Method
    // accepts both "none" and "None".
    const Case cases[] = {
        {"no file", nullptr, true, "root", 22, "/opt/horalis", 30},
        {"empty section", "", true, "root", 22, "/opt/horalis", 30},
        {"all set", "Method=SSH\nUser=admin\nPort=2222\nProgram Folder=/srv/hora\nStart Limit=9\n",
         true, "admin", 2222, "/srv/hora", 9},
        {"switched off", "Method=none\n", false, "root", 22, "/opt/horalis", 30},
        {"DNS only", "NetBIOS=0\n", true, "root", 22, "/opt/horalis", 30, false},
        {"neither", "NetBIOS=false\nMethod=None\n", false, "root", 22, "/opt/horalis", 30, false},
        {"NetBIOS unreadable", "NetBIOS=maybe\n", true, "root", 22, "/opt/horalis", 30, true},
        {"out of range", "Port=70000\nStart Limit=0\nProgram Folder=relative/x\nUser=\n", true,
         "root", 22, "/opt/horalis", 30},
    };
    test::TempFolder temp("horalis-remote-access");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One file per case, named after it, so the "no file" case reads a path that was never
        // written.
        const std::string file = temp.File(std::string(c.name) + ".ini");
        if (c.section != nullptr)
            test::WriteTextFile(file, std::string("[Remote Access]\n") + c.section);
        const auto settings = TRemoteAccessSettings::Read(file);
        EXPECT_EQ(settings.useSsh, c.useSsh);
        EXPECT_EQ(settings.user, c.user);
        EXPECT_EQ(settings.port, c.port);
        EXPECT_EQ(settings.programFolder, c.folder);
        EXPECT_EQ(settings.startLimitSeconds, c.startLimit);
        EXPECT_EQ(settings.useNetBIOS, c.netBIOS);
        // With NetBIOS on, the result is a TNetBTRemoteHost whose Inner() holds the next host, so
        // it is unwrapped before the SSH check.
        auto host = settings.CreateHost(temp.File("data"), file, "", {});
        const auto* netBIOS = dynamic_cast<const TNetBTRemoteHost*>(host.get());
        EXPECT_EQ(netBIOS != nullptr, c.netBIOS);
        if (netBIOS != nullptr)
            host = netBIOS->Inner();
        EXPECT_EQ(dynamic_cast<const TSshRemoteHost*>(host.get()) != nullptr, c.useSsh);
    }
}

// This PC without systemd: the files land and the unit is written through
// the platform, the start is refused with the platform's reason, and the
// removal takes unit and files away again.
TEST(LocalAgentInstallTest, ThisPCGoesThroughThePlatformServiceControl) {
    test::TempFolder temp("horalis-local-install");
    // /run/systemd/system exists only while systemd is running; there the install would start a
    // real service.
    if (fs::exists("/run/systemd/system"))
        GTEST_SKIP() << "systemd runs here: the test would start a real service";
    ::setenv("HORALIS_UNIT_DIR", temp.File("units").c_str(), 1);
    ::setenv("HORALIS_RUNTIME_DIR", temp.File("run").c_str(), 1);
    const std::string program = temp.File("source-HoraCli");
    const std::string ini = temp.File("HoraCli.ini");
    // The agent program is plain text: it is only copied, since the start is refused.
    test::WriteTextFile(program, "not really a program");
    test::WriteTextFile(ini, "[Settings]\nUDP Port=5971\n");
    TSshRemoteHost::Options options;
    options.programFolder = temp.File("program folder");
    options.agentProgram = program;
    options.clientIniFile = ini;
    options.ssh.port = 1; // nothing may go over SSH
    // The options send program, unit and known-hosts files into the temporary folder.
    const auto host = std::make_shared<TSshRemoteHost>(temp.File("data"), options);
    TRemotePCInfo info(host);
    const std::string fqdn = GetComputerFQDN();
    // The short host name makes IsLocalPC true, which sends the install through the local service
    // control and not over SSH.
    info.SetComputerName(fqdn.substr(0, fqdn.find('.')));
    ASSERT_TRUE(info.IsLocalPC());

    EXPECT_FALSE(info.InstallAgentService());
    // rfind with position 0 tests that the error starts with the platform's refusal.
    EXPECT_EQ(info.LastError().rfind("Failed Starting Service Locally.  Error is: systemd is not "
                                     "running",
                                     0),
              0u)
        << info.LastError();
    // Both files are copied under fixed names, HoraCli and HoraCli.ini, whatever their source
    // names were.
    EXPECT_EQ(test::ReadTextFile(options.programFolder + "/HoraCli"), "not really a program");
    EXPECT_EQ(test::ReadTextFile(options.programFolder + "/HoraCli.ini"),
              "[Settings]\nUDP Port=5971\n");
    const std::string unit = test::ReadTextFile(temp.File("units/HoraClient.service"));
    // Every path in ExecStart is quoted, which the folder name "program folder" with its space
    // needs.
    EXPECT_NE(unit.find("ExecStart=\"" + options.programFolder + "/HoraCli\" \"--config\" \"" +
                        options.programFolder + "/HoraCli.ini\""),
              std::string::npos)
        << unit;
    // No known-hosts file means no SSH connection was tried.
    EXPECT_FALSE(fs::exists(temp.File("data/ssh_known_hosts")));

    EXPECT_TRUE(info.UninstallAgentService()) << info.LastError();
    // After a successful removal the agent state is 1.
    EXPECT_EQ(info.AgentState(), 1);
    EXPECT_FALSE(fs::exists(temp.File("units/HoraClient.service")));
    EXPECT_FALSE(fs::exists(options.programFolder));
}

} // namespace
} // namespace horalis
