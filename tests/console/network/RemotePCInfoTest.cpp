// What the console learns about a PC: names, addresses, the steps of
// Interrogate with the remote facilities answered by a stand-in (the real
// ones come with remote installation), agents played by sockets of the test.
#include "console/network/RemotePCInfo.h"
#include "AnsweringAgent.h"
#include "FakeAgent.h"
#include "core/ThisProduct.h"
#include "net/AgentDatagram.h"
#include "platform/NetworkIdentity.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>

namespace horalis {
namespace {

using namespace std::chrono_literals;
using test::AnsweringAgent;

// The remote facilities as a test sets them.
class ScriptedRemoteHost final : public IRemoteHost {
public:
    bool GetRemoteServerInfo(const std::string& name, TServerInfo& info,
                             const TAbortQuery&) const override {
        // Records the name asked, and the answer carries that name as serverName whatever the
        // script set; the recording fields are mutable because the overrides are const.
        askedName = name;
        info = serverInfo;
        info.serverName = name;
        return serverInfoAnswers;
    }
    void QueryNetBIOS(const std::string& name, std::string& ipAddress,
                      std::string& macAddress) const override {
        askedNetBIOS = name;
        // Exact, case-sensitive match: any other name gives "Error" for both address and MAC.
        const bool known = name == netBIOSName;
        ipAddress = known ? netBIOSAddress : "Error";
        macAddress = known ? "00-11-22-33-44-55" : "Error";
    }
    std::vector<TShareInfo> EnumShares(const std::string&, int level,
                                       std::string& error) const override {
        error = "none";
        // Level 2 and level 1 answers are scripted apart, so a test can leave level 2 empty to see
        // the fallback.
        return level == 2 ? sharesLevel2 : sharesLevel1;
    }
    int GetServiceStatus(const std::string& machineName, const std::string& serviceName,
                         const TAbortQuery&) const override {
        // Counts the calls, and checks that the service name is HoraClient and the machine name
        // starts with two backslashes.
        ++serviceQueries;
        EXPECT_EQ(serviceName, "HoraClient");
        EXPECT_EQ(machineName.rfind("\\\\", 0), 0u) << machineName;
        return serviceState;
    }
    bool InstallAgentService(TRemotePCInfo& info) const override {
        // The error is set apart from the return value, so a host can report success and an error
        // at once.
        if (!installError.empty())
            info.SetLastError(installError);
        return installReturns;
    }
    bool UninstallAgentService(TRemotePCInfo&) const override { return false; }

    bool serverInfoAnswers = false;
    TServerInfo serverInfo;
    std::string netBIOSName;
    std::string netBIOSAddress;
    std::vector<TShareInfo> sharesLevel2;
    std::vector<TShareInfo> sharesLevel1;
    int serviceState = 0;
    bool installReturns = false;
    std::string installError;
    mutable std::atomic<int> serviceQueries{0};
    mutable std::string askedName;
    mutable std::string askedNetBIOS;
};

std::string ShortHostName() {
    const std::string fqdn = GetComputerFQDN();
    // Without a dot, find returns npos and substr keeps the whole name.
    return fqdn.substr(0, fqdn.find('.'));
}

TServerInfo Answered(std::uint32_t major, std::uint32_t minor, const std::string& comment) {
    TServerInfo info;
    info.majorVersion = major;
    info.minorVersion = minor;
    info.typeFlags = 0x1000; // an NT family PC
    info.comment = comment;
    // reachable is 1 in every answer this builds.
    info.reachable = 1;
    return info;
}

TShareInfo AdminShare(const std::string& name, const std::string& path) {
    // Disk plus Special with an empty remark, the type that the C share and admin share checks
    // accept.
    return {name, TShareInfo::Disk | TShareInfo::Special, "", path};
}

TEST(RemotePCInfo, ANameGetsTwoBackslashesAndANewNameForgetsWhatWasKnown) {
    struct Case {
        const char* given;
        const char* stored;
    };
    // A leading double backslash is added once, never twice, and dotted names and addresses are
    // kept whole.
    const Case cases[] = {
        {"PC1", "\\\\PC1"},
        {"\\\\PC1", "\\\\PC1"},
        {"pc1.example.org", "\\\\pc1.example.org"},
        {"10.0.0.7", "\\\\10.0.0.7"},
    };
    for (const auto& c : cases) {
        TRemotePCInfo info;
        info.SetComputerName(c.given);
        EXPECT_EQ(info.ComputerName(), c.stored) << c.given;
    }

    TRemotePCInfo info;
    info.SetComputerName("PC1");
    info.SetAgentVersion("1.0.0.0");
    // The name is compared after the backslashes are added, so nothing is forgotten.
    info.SetComputerName("\\\\PC1"); // the same name: nothing forgotten
    EXPECT_EQ(info.AgentVersion(), "1.0.0.0");
    info.SetBusy(true);
    info.SetComputerName("PC2"); // refused while busy
    EXPECT_EQ(info.ComputerName(), "\\\\PC1");
    info.SetBusy(false);
    info.SetComputerName("PC2");
    EXPECT_EQ(info.ComputerName(), "\\\\PC2");
    EXPECT_EQ(info.AgentVersion(), "");
}

TEST(RemotePCInfo, ResetInfoForgetsEverythingButTheNameAndWaitsWhileBusy) {
    const auto host = std::make_shared<ScriptedRemoteHost>();
    host->serverInfoAnswers = true;
    host->serverInfo = Answered(5, 1, "Front desk");
    host->serviceState = 1;
    host->sharesLevel2 = {AdminShare("C$", "C:\\"), AdminShare("ADMIN$", "C:\\WINDOWS")};
    TRemotePCInfo info(host);
    info.SetComputerName("127.0.0.1");
    info.Interrogate();
    info.SetLastError("an error");
    ASSERT_EQ(info.Comment(), "Front desk");
    ASSERT_EQ(info.CShareState(), 1);

    info.SetBusy(true);
    // Ignored while busy: the comment from Interrogate survives.
    info.ResetInfo();
    EXPECT_EQ(info.Comment(), "Front desk");
    info.SetBusy(false);
    info.ResetInfo();
    EXPECT_EQ(info.ComputerName(), "\\\\127.0.0.1");
    EXPECT_EQ(info.StatusText(), "");
    EXPECT_EQ(info.LastError(), "");
    EXPECT_EQ(info.IPAddress(), "");
    EXPECT_EQ(info.MACAddress(), "");
    EXPECT_EQ(info.Comment(), "");
    EXPECT_EQ(info.AgentVersion(), "");
    EXPECT_EQ(info.CSharePath(), "");
    EXPECT_EQ(info.AdminSharePath(), "");
    EXPECT_EQ(info.OSClass(), 0);
    EXPECT_EQ(info.AgentState(), 0);
    // After a reset, unknown states are 255 and OSClass and AgentState are 0.
    EXPECT_EQ(info.Responds(), 255);
    EXPECT_EQ(info.AdminShareState(), 255);
    EXPECT_EQ(info.CShareState(), 255);
}

TEST(RemotePCInfo, ThisPCIsKnownByItsShortOrItsFullName) {
    std::string lower = ShortHostName();
    for (auto& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    struct Case {
        std::string name;
        bool local;
    };
    const Case cases[] = {
        {ShortHostName(), true},   {lower, true},        {"\\\\" + ShortHostName(), true},
        {GetComputerFQDN(), true}, {"127.0.0.1", false}, {"not-" + ShortHostName(), false},
    };
    for (const auto& c : cases) {
        TRemotePCInfo info;
        info.SetComputerName(c.name);
        EXPECT_EQ(info.IsLocalPC(), c.local) << c.name;
    }
}

TEST(RemotePCInfo, TheAddressComesFromTheNameNetBIOSOrDNS) {
    struct Case {
        const char* name;
        const char* ipAddress;
        const char* macAddress;
        const char* netBIOSAsked;
    };
    // A name without a dot goes to NetBIOS in upper case ("localhost" is asked as "LOCALHOST").
    // When NetBIOS answers "Error", DNS supplies the address and the MAC stays "Error". The
    // .invalid name skips NetBIOS and finds no address, so both stay empty.
    const Case cases[] = {
        {"10.1.2.3", "10.1.2.3", "", ""},                     // a dotted name is the address
        {"NBPC", "192.168.7.9", "00-11-22-33-44-55", "NBPC"}, // NetBIOS knows it
        {"localhost", "127.0.0.1", "Error", "LOCALHOST"},     // NetBIOS does not: DNS
        {"no-such-host.invalid", "", "", ""},                 // a name with a dot: DNS at once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto host = std::make_shared<ScriptedRemoteHost>();
        host->netBIOSName = "NBPC";
        host->netBIOSAddress = "192.168.7.9";
        TRemotePCInfo info(host);
        info.SetComputerName(c.name);
        info.DetermineIPAddress();
        EXPECT_EQ(info.IPAddress(), c.ipAddress);
        EXPECT_EQ(info.MACAddress(), c.macAddress);
        EXPECT_EQ(host->askedNetBIOS, c.netBIOSAsked);
    }
}

TEST(RemotePCInfo, InterrogateAsksWhatTheAnswersAllow) {
    struct Case {
        const char* what;
        std::function<void(ScriptedRemoteHost&)> script;
        bool agentAnswers;
        bool aborted = false;
        // Expected:
        std::uint8_t responds;
        std::uint8_t osClass;
        std::uint8_t agentState;
        int serviceQueries;
        int versionQueries;
        std::uint8_t cShareState, adminShareState;
        const char* cSharePath = "";
        const char* adminSharePath = "";
        const char* ipAddress = "127.0.0.1";
    };
    // serverInfoAnswers stays false, yet reachable is 1, so Responds is 1, unlike the "switched
    // off" case where it stays 0.
    const auto refused = [](ScriptedRemoteHost& h) { h.serverInfo.reachable = 1; };
    const auto xp = [](int serviceState) {
        return [serviceState](ScriptedRemoteHost& h) {
            h.serverInfoAnswers = true;
            h.serverInfo = Answered(5, 1, "Front desk");
            h.serviceState = serviceState;
            h.sharesLevel2 = {AdminShare("C$", "C:\\"),
                              AdminShare("ADMIN$", "C:\\WINDOWS"),
                              {"print$", TShareInfo::Disk, "", "C:\\print"},
                              {"c$", TShareInfo::Disk, "", "D:\\"}};
        };
    };
    // Service states 1 and 2 give that agent state with no version query; 3 asks the agent once
    // even when it is silent. State 0 with an answering agent gives agent state 3 through UDP.
    // Level-1 shares give a C share state of 0 and no paths. Aborting after the server information
    // leaves even the IP address empty.
    const std::vector<Case> cases = {
        {"switched off: path not found", [](ScriptedRemoteHost&) {}, true, false, 0, 0, 0, 0, 0,
         255, 255},
        {"refuses the server information, agent answers", refused, true, false, 1, 0, 3, 0, 1, 255,
         255},
        {"refuses the server information, no agent", refused, false, false, 1, 0, 1, 0, 1, 255,
         255},
        {"XP, service not installed", xp(1), true, false, 1, 7, 1, 1, 0, 1, 1, "C:\\",
         "C:\\WINDOWS"},
        {"XP, service stopped", xp(2), true, false, 1, 7, 2, 1, 0, 1, 1, "C:\\", "C:\\WINDOWS"},
        {"XP, service running, agent answers", xp(3), true, false, 1, 7, 3, 1, 1, 1, 1, "C:\\",
         "C:\\WINDOWS"},
        {"XP, service running, agent silent", xp(3), false, false, 1, 7, 3, 1, 1, 1, 1, "C:\\",
         "C:\\WINDOWS"},
        {"XP, service manager unreachable, agent answers", xp(0), true, false, 1, 7, 3, 1, 1, 1, 1,
         "C:\\", "C:\\WINDOWS"},
        {"XP, shares only at level 1",
         [xp](ScriptedRemoteHost& h) {
             xp(1)(h);
             h.sharesLevel1 = {AdminShare("ADMIN$", "ignored")};
             h.sharesLevel2.clear();
         },
         true, false, 1, 7, 1, 1, 0, 0, 1},
        {"Windows 98: asked over UDP only, shares left alone",
         [](ScriptedRemoteHost& h) {
             h.serverInfoAnswers = true;
             h.serverInfo = Answered(4, 10, "");
             h.serverInfo.typeFlags = 0x00400000;
             h.serviceState = 1;
             h.sharesLevel2 = {AdminShare("C$", "C:\\")};
         },
         true, false, 1, 3, 3, 0, 1, 255, 255},
        {"ended after the server information", xp(3), true, true, 1, 7, 0, 0, 0, 255, 255, "", "",
         ""},
    };

    // Every case at once: the silent ones cost one answer time in all.
    std::vector<std::unique_ptr<AnsweringAgent>> agents;
    std::vector<std::shared_ptr<ScriptedRemoteHost>> hosts;
    std::vector<std::unique_ptr<TRemotePCInfo>> infos;
    std::vector<std::future<void>> runs;
    for (const auto& c : cases) {
        agents.push_back(std::make_unique<AnsweringAgent>("4.3.2.1", c.agentAnswers));
        hosts.push_back(std::make_shared<ScriptedRemoteHost>());
        c.script(*hosts.back());
        infos.push_back(std::make_unique<TRemotePCInfo>(hosts.back()));
        TRemotePCInfo& info = *infos.back();
        info.SetComputerName("127.0.0.1");
        info.SetUDPPort(agents.back()->Port());
        if (c.aborted)
            info.SetAbortQuery([] { return true; });
        // The reference points into an object owned by a unique_ptr, so it stays valid when the
        // infos vector grows.
        runs.push_back(std::async(std::launch::async, [&info] { info.Interrogate(); }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        // get() waits for this Interrogate and rethrows anything it threw.
        runs[i].get();
        const TRemotePCInfo& info = *infos[i];
        EXPECT_EQ(hosts[i]->askedName, "127.0.0.1");
        EXPECT_EQ(info.Responds(), c.responds);
        EXPECT_EQ(info.OSClass(), c.osClass);
        EXPECT_EQ(info.AgentState(), c.agentState);
        EXPECT_EQ(info.AgentVersion(), c.agentAnswers && c.versionQueries > 0 ? "4.3.2.1" : "");
        EXPECT_EQ(hosts[i]->serviceQueries, c.serviceQueries);
        EXPECT_EQ(agents[i]->VersionQueries(), c.versionQueries);
        EXPECT_EQ(info.CShareState(), c.cShareState);
        EXPECT_EQ(info.AdminShareState(), c.adminShareState);
        EXPECT_EQ(info.CSharePath(), c.cSharePath);
        EXPECT_EQ(info.AdminSharePath(), c.adminSharePath);
        EXPECT_EQ(info.IPAddress(), c.ipAddress);
        // The comment is known only where the XP server information was taken (OS class 7).
        EXPECT_EQ(info.Comment(), c.osClass == 7 ? "Front desk" : "");
        EXPECT_EQ(info.StatusText(), "");
        EXPECT_FALSE(info.Busy());
    }
}

TEST(RemotePCInfo, AServerInformationQueryGoesByTheShortName) {
    const auto host = std::make_shared<ScriptedRemoteHost>();
    TRemotePCInfo info(host);
    info.SetComputerName("pc7.school.example");
    // An abort query that always answers true ends Interrogate after its first step, the server
    // information query.
    info.SetAbortQuery([] { return true; }); // nothing but the first step
    info.Interrogate();
    // "pc7.school.example" is asked as its first label only.
    EXPECT_EQ(host->askedName, "pc7");
}

TEST(RemotePCInfo, ARefreshOfThisPCGoesToLoopback) {
    test::FakeAgent agent("127.0.0.1");
    TRemotePCInfo info;
    info.SetComputerName(ShortHostName());
    ASSERT_TRUE(info.IsLocalPC());
    info.SetUDPPort(agent.Port());
    info.RefreshAgent();
    EXPECT_EQ(info.Responds(), 1);
    const auto request = agent.Receive();
    ASSERT_TRUE(request.has_value());
    // The refresh is sent as one datagram whose command is "Refr".
    EXPECT_EQ(agent_datagram::ParseRequest(request->bytes).command, "Refr");
    EXPECT_EQ(info.StatusText(), "");
    EXPECT_FALSE(info.Busy());
}

TEST(RemotePCInfo, InstallingAndRemovingSayTheyAreNotAvailableYet) {
    // The expected version is taken when the object is made, so the later change does not reach
    // this object.
    TRemotePCInfo::SetProcessExpectedVersion("1.2.3.4");
    TRemotePCInfo info;
    TRemotePCInfo::SetProcessExpectedVersion("5.6.7.8");
    info.SetComputerName("127.0.0.1");
    EXPECT_EQ(info.ExpectedVersion(), "1.2.3.4"); // taken when it was made

    // With no remote host given, both install and removal fail with these fixed errors.
    EXPECT_FALSE(info.InstallAgentService());
    EXPECT_EQ(info.LastError(), "Remote installation is not available yet");
    EXPECT_EQ(info.AgentVersion(), "") << "nothing was installed";
    EXPECT_FALSE(info.Busy());
    EXPECT_FALSE(info.UninstallAgentService());
    EXPECT_EQ(info.LastError(), "Remote removal is not available yet");
    EXPECT_FALSE(info.Busy());
    // Cleared at the end, since the expected version for new objects is shared by the whole
    // process.
    TRemotePCInfo::SetProcessExpectedVersion("");
}

TEST(RemotePCInfo, OnlyAFinishedInstallSetsTheAgentVersion) {
    struct Case {
        const char* name;
        bool hostReturns;
        std::string hostError;
        std::string knownBefore;
        bool installed;
        std::string versionAfter;
    };
    const Case cases[] = {
        {"installed over an older agent", true, "", "1.0.0.0", true, "2.0.0.0"},
        {"installed where none was known", true, "", "", true, "2.0.0.0"},
        {"failed: the older agent stays", false, "copy refused", "1.0.0.0", false, "1.0.0.0"},
        {"failed: still unknown", false, "", "", false, ""},
        {"said done but reported an error", true, "service did not start", "1.0.0.0", false,
         "1.0.0.0"},
    };
    // Success needs the host to return true and leave no error; only then does AgentVersion become
    // the expected version taken at construction. Otherwise the earlier version stays, and
    // LastError holds exactly the host's error, which is empty when it gave none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRemotePCInfo::SetProcessExpectedVersion("2.0.0.0");
        const auto host = std::make_shared<ScriptedRemoteHost>();
        host->installReturns = c.hostReturns;
        host->installError = c.hostError;
        TRemotePCInfo info(host);
        TRemotePCInfo::SetProcessExpectedVersion("");
        info.SetComputerName("127.0.0.1");
        info.SetAgentVersion(c.knownBefore);
        EXPECT_EQ(info.InstallAgentService(), c.installed);
        EXPECT_EQ(info.AgentVersion(), c.versionAfter);
        EXPECT_EQ(info.LastError(), c.hostError);
        EXPECT_EQ(info.StatusText(), "");
        EXPECT_FALSE(info.Busy());
    }
}

} // namespace
} // namespace horalis
