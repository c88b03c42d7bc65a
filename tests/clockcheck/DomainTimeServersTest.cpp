/*
 * Runs the horalis_domain_time_probe program inside a network namespace of the test's own. There a
 * dnsmasq started by the test is the only DNS server, and the checks cover how domain time servers
 * come from SRV records and where ClockCheck's list puts them. SetUp needs root; it adds the
 * namespace, brings lo up and writes the namespace's resolv.conf. StartDns must run before
 * RunProbe. RunProbe writes a krb5 file naming the realm and points the probe at it, along with an
 * sssd path that is never written. TearDown stops dnsmasq and deletes the namespace and its
 * /etc/netns folder.
 */
#include "clockcheck/ClockCheck.h"

#include "support/ChildProcess.h"
#include "support/TempFolder.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>

namespace horalis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const std::string Probe = std::string(HORALIS_BIN_DIR) + "/horalis_domain_time_probe";

// Splits the text at newlines. A trailing newline does not add an empty last entry.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// A network namespace of its own stands for a PC of a directory domain: its
// resolver (/etc/netns/NAME/resolv.conf, which "ip netns exec" puts in place
// of /etc/resolv.conf) asks a dnsmasq of the test's inside it.
class DomainTimeServersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root: makes a network namespace with a DNS server of its own";
        // The pid and a counter shared by all tests in this process keep namespace names apart
        // across tests and across concurrent runs.
        static std::atomic<int> counter{0};
        m_namespace = "horalis-srv-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
        ASSERT_EQ(Ip({"netns", "add", m_namespace}), 0);
        // Set only after "netns add" succeeded, so TearDown deletes only a namespace this test
        // created.
        m_created = true;
        ASSERT_EQ(Ip({"netns", "exec", m_namespace, "ip", "link", "set", "lo", "up"}), 0);
        m_etcFolder = "/etc/netns/" + m_namespace;
        fs::create_directories(m_etcFolder);
        // By default the namespace's resolver asks dnsmasq on its own loopback.
        UseNameServers("nameserver 127.0.0.1\n");
    }

    void TearDown() override {
        m_dns.Stop();
        if (m_created)
            Ip({"netns", "delete", m_namespace});
        // Still empty when SetUp skipped or stopped before this point.
        if (!m_etcFolder.empty()) {
            std::error_code ignored;
            fs::remove_all(m_etcFolder, ignored);
        }
    }

    int Ip(const std::vector<std::string>& args) {
        // A failure is recorded, but the status is returned instead of asserting, so TearDown's
        // cleanup calls still run.
        const auto result = test::RunProgram("/usr/sbin/ip", args, m_folder.Path().string());
        EXPECT_EQ(result.status, 0) << result.AllOutput();
        return result.status;
    }

    void UseNameServers(const std::string& resolvConf) {
        test::WriteTextFile(fs::path(m_etcFolder) / "resolv.conf", resolvConf);
    }

    // dnsmasq on 127.0.0.1:53 inside the namespace with the given records.
    void StartDns(const std::string& records) {
        const auto config = m_folder.File("dnsmasq.conf");
        // dnsmasq listens on port 53 on loopback only and uses no upstream servers and no hosts
        // file. "pid-file=" disables the pid file, and "log-facility=-" sends the log to stderr,
        // which lands in the log file. The -k flag keeps it in the foreground.
        test::WriteTextFile(config, "port=53\nlisten-address=127.0.0.1\nbind-interfaces\n"
                                    "no-resolv\nno-hosts\npid-file=\nlog-facility=-\n" +
                                        records);
        const auto log = m_folder.File("dnsmasq.log");
        ASSERT_TRUE(m_dns.Start(
            "/usr/sbin/ip", {"netns", "exec", m_namespace, "/usr/sbin/dnsmasq", "-k", "-C", config},
            log));
        // It writes this once its socket is bound.
        ASSERT_TRUE(test::WaitUntil([&] {
            return !m_dns.Running() ||
                   test::ReadTextFile(log).find("started, version") != std::string::npos;
        }));
        ASSERT_TRUE(m_dns.Running()) << test::ReadTextFile(log);
    }

    // The probe's output inside the namespace, for a PC of `realm`.
    test::RunResult RunProbe(const std::string& realm, const std::string& settingsFile = "") {
        // One krb5 file per realm, whose default_realm tells the probe which domain's SRV records
        // to ask for.
        const auto krb5 = m_folder.File("krb5-" + realm + ".conf");
        test::WriteTextFile(krb5, "[libdefaults]\n    default_realm = " + realm + "\n");
        std::vector<std::string> args = {"netns", "exec", m_namespace, Probe};
        if (!settingsFile.empty())
            args.push_back(settingsFile);
        return test::RunProgram(
            "/usr/sbin/ip", args, m_folder.Path().string(),
            {"HORALIS_KRB5_CONF=" + krb5, "HORALIS_SSSD_CONF=" + m_folder.File("no-sssd.conf")},
            seconds(60));
    }

    test::TempFolder m_folder{"horalis-domain-time"};
    std::string m_namespace;
    bool m_created = false;
    std::string m_etcFolder;
    test::BackgroundProcess m_dns;
};

TEST_F(DomainTimeServersTest, ServersComeFromTheRealmsSrvRecordsInTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(StartDns(
        // srv-host=NAME,TARGET,PORT,PRIORITY,WEIGHT
        "srv-host=_ntp._udp.example.test,time1.example.test,12300,0,10\n"
        "srv-host=_ntp._udp.example.test,time3.example.test,123,5,100\n"
        "srv-host=_ntp._udp.example.test,time2.example.test,12301,0,60\n"
        "host-record=time1.example.test,127.0.0.1\n"
        "srv-host=_ntp._udp.single.test,ntp.single.test,123,0,0\n"
        // A service the domain says it does not offer (target ".").
        "srv-host=_ntp._udp.none.test\n"));
    struct Case {
        std::string realm;
        std::string expected;
    };
    // Priority 0 comes before priority 5. Within priority 0 in this data, weight 60 comes before
    // weight 10. time3 has no address record yet is still listed, so targets are printed without
    // being resolved. The uppercase realm still finds the lowercase records. A "." target, or no
    // records at all, prints nothing.
    const Case cases[] = {
        {"EXAMPLE.TEST",
         "time2.example.test:12301\ntime1.example.test:12300\ntime3.example.test:123\n"},
        {"single.test", "ntp.single.test:123\n"},
        {"none.test", ""},
        {"unknown.test", ""},
    };
    for (const auto& c : cases) {
        const auto result = RunProbe(c.realm);
        EXPECT_EQ(result.status, 0) << c.realm << ": " << result.err;
        EXPECT_EQ(result.out, c.expected) << c.realm;
    }
}

TEST_F(DomainTimeServersTest, ClockCheckAsksThemAfterTheConfiguredHost) {
    ASSERT_NO_FATAL_FAILURE(
        StartDns("srv-host=_ntp._udp.example.test,time1.example.test,12300,0,10\n"
                 "srv-host=_ntp._udp.example.test,timesrv.example.test,123,1,10\n"
                 "host-record=time1.example.test,127.0.0.1\n"));
    const auto settingsFile = m_folder.File("HoraCli.INI");
    test::WriteTextFile(settingsFile, "[Server]\nHostname=timesrv.example.test\n");
    const auto result = RunProbe("example.test", settingsFile);
    ASSERT_EQ(result.status, 0) << result.err;
    const auto lines = Lines(result.out);
    // Before "--" are the SRV records in priority order. After it comes the clock check's list:
    // the configured host first, then time1, then the public servers. "timesrv.example.test:123"
    // is dropped as the configured host with the default port.
    std::vector<std::string> expected = {"time1.example.test:12300", "timesrv.example.test:123",
                                         "--", "timesrv.example.test", "time1.example.test:12300"};
    const auto& publicServers = ClockCheck::PublicServers();
    expected.insert(expected.end(), publicServers.begin(), publicServers.end());
    EXPECT_EQ(lines, expected);

    // "TimeServers" still replaces the whole list.
    test::WriteTextFile(settingsFile,
                        "[Server]\nHostname=timesrv.example.test\nTimeServers=127.0.0.1:12300\n");
    const auto replaced = RunProbe("example.test", settingsFile);
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    // The domain's servers are still printed before "--", but the list contains only the
    // TimeServers entry.
    EXPECT_EQ(Lines(replaced.out),
              (std::vector<std::string>{"time1.example.test:12300", "timesrv.example.test:123",
                                        "--", "127.0.0.1:12300"}));
}

TEST_F(DomainTimeServersTest, ASilentDnsServerCostsAboutASecondNotTheResolversMinutes) {
    // Whatever goes to 10.231.77.2 leaves by a veth pair whose other end has
    // no address: a DNS server there never answers, and no error comes back.
    // The resolver's own settings would wait 30 s five times over; the look-up
    // waits one second, then asks the next server.
    const std::vector<std::vector<std::string>> silentServer = {
        {"link", "add", "silent0", "type", "veth", "peer", "name", "silent1"},
        {"addr", "add", "10.231.77.1/24", "dev", "silent0"},
        {"link", "set", "silent0", "up"},
        {"link", "set", "silent1", "up"},
        {"neigh", "add", "10.231.77.2", "lladdr", "02:00:00:00:00:02", "dev", "silent0"},
    };
    // Each command runs inside the namespace through "ip netns exec … ip".
    for (const auto& command : silentServer) {
        std::vector<std::string> args = {"netns", "exec", m_namespace, "ip"};
        args.insert(args.end(), command.begin(), command.end());
        ASSERT_EQ(Ip(args), 0);
    }
    // Only name, target and port are given; the probe prints the target with ":123".
    ASSERT_NO_FATAL_FAILURE(StartDns("srv-host=_ntp._udp.example.test,time1.example.test,123\n"));

    struct Case {
        std::string resolvConf;
        std::string expected;
    };
    const Case cases[] = {
        {"nameserver 10.231.77.2\noptions timeout:30 attempts:5\n", ""},
        {"nameserver 10.231.77.2\nnameserver 127.0.0.1\noptions timeout:30 attempts:5\n",
         "time1.example.test:123\n"},
    };
    for (const auto& c : cases) {
        UseNameServers(c.resolvConf);
        const auto result = RunProbe("example.test");
        // Killed after 60 s otherwise (status -1); the resolver's own
        // settings would take 150 s.
        EXPECT_EQ(result.status, 0) << c.resolvConf << result.err;
        EXPECT_EQ(result.out, c.expected) << c.resolvConf;
    }
}

} // namespace
} // namespace horalis
