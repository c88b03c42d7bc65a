/*
 * Unit tests of ClockCheck's logic that needs no network, using a RecordingClock. They cover the
 * Due pass counter and BuildServerList's ordering of the configured host, the domain time servers
 * and the public servers. They also cover the TimeServers override, ReadSettings from an INI file
 * and SplitServer's host:port parsing. Most tests are table-driven and stream the failing input
 * with each expectation.
 */
#include "clockcheck/ClockCheck.h"

#include "clockcheck/ClockTestSupport.h"
#include "support/TempFolder.h"

#include <fstream>

#include <gtest/gtest.h>

namespace horalis {
namespace {

// Due(false) counts passes: it is false 59 times and true on the 60th, after which the count
// restarts. Due(true) answers true at once and restarts the count, so the next true comes 60
// passes later.
TEST(ClockCheckTest, DueEverySixtyPassesOrAtOnceAfterATimeChange) {
    test::RecordingClock clock;
    ClockCheck check(clock, {});
    for (int pass = 1; pass < 60; ++pass)
        EXPECT_FALSE(check.Due(false)) << pass;
    EXPECT_TRUE(check.Due(false)); // the 60th pass
    EXPECT_FALSE(check.Due(false));
    EXPECT_TRUE(check.Due(true)); // a foreign change: at once, and the count starts again
    for (int pass = 1; pass < 60; ++pass)
        EXPECT_FALSE(check.Due(false)) << pass;
    EXPECT_TRUE(check.Due(false));
}

TEST(ClockCheckTest, ServerListPutsTheConfiguredHostFirstUnlessItIsThisComputer) {
    const auto& publicServers = ClockCheck::PublicServers();
    // Pins the public list at 17 entries, so each expected length below is 17 or 18.
    EXPECT_EQ(publicServers.size(), 17u);
    struct Case {
        std::string configured;
        std::string computer;
        bool configuredFirst;
    };
    // A different host is put first. The same name in another case is this computer, so it is
    // dropped. Loopback, empty and blank hosts are dropped too, and in those cases the list holds
    // only the public servers.
    const Case cases[] = {
        {"timesrv.example.test", "pc1.example.test", true},
        {"PC1.Example.Test", "pc1.example.test", false},
        {"127.0.0.1", "pc1.example.test", false},
        {"", "pc1.example.test", false},
        {"  ", "pc1.example.test", false},
    };
    for (const auto& c : cases) {
        ClockCheck::Settings settings;
        settings.configuredHost = c.configured;
        settings.computerName = c.computer;
        const auto list = ClockCheck::BuildServerList(settings);
        ASSERT_EQ(list.size(), publicServers.size() + (c.configuredFirst ? 1 : 0)) << c.configured;
        if (c.configuredFirst) {
            EXPECT_EQ(list.front(), c.configured);
        }
        // Whatever comes first, the public servers end the list.
        EXPECT_EQ(list.back(), publicServers.back());
    }
}

TEST(ClockCheckTest, DomainTimeServersComeAfterTheConfiguredHostAndBeforeThePublicOnes) {
    const auto& publicServers = ClockCheck::PublicServers();
    struct Case {
        std::string configured;
        std::vector<std::string> domain;
        std::vector<std::string> expectedBeforePublic;
    };
    // Duplicates are matched by host, ignoring case, plus port. A configured host without a port
    // counts as port 123, so "DC1.example.test" keeps its own spelling and "dc1.example.test:123"
    // is dropped, while ":12300" is a separate server. Entries naming this PC or loopback, or with
    // port 0, are dropped, and a repeated entry keeps only its first place.
    const Case cases[] = {
        {"timesrv.example.test",
         {"dc1.example.test:123", "dc2.example.test:12300"},
         {"timesrv.example.test", "dc1.example.test:123", "dc2.example.test:12300"}},
        {"", {"dc1.example.test:123"}, {"dc1.example.test:123"}},
        // This PC as the configured host: only the domain's servers.
        {"pc1.example.test", {"dc1.example.test:123"}, {"dc1.example.test:123"}},
        // The configured host is a domain controller too: asked once, first.
        {"DC1.example.test",
         {"dc1.example.test:123", "dc2.example.test:123"},
         {"DC1.example.test", "dc2.example.test:123"}},
        // Another port is another server.
        {"dc1.example.test",
         {"dc1.example.test:12300"},
         {"dc1.example.test", "dc1.example.test:12300"}},
        // The domain names a server twice, this PC, or a bad entry.
        {"timesrv.example.test",
         {"dc2.example.test:123", "PC1.example.test:123", "dc2.example.test:123", "127.0.0.1:123",
          "dc3.example.test:0", "dc3.example.test:123"},
         {"timesrv.example.test", "dc2.example.test:123", "dc3.example.test:123"}},
        {"timesrv.example.test", {}, {"timesrv.example.test"}},
    };
    for (const auto& c : cases) {
        ClockCheck::Settings settings;
        settings.configuredHost = c.configured;
        settings.computerName = "pc1.example.test";
        settings.domainTimeServers = c.domain;
        // Each expected list is the case's prefix followed by the whole public list.
        auto expected = c.expectedBeforePublic;
        expected.insert(expected.end(), publicServers.begin(), publicServers.end());
        EXPECT_EQ(ClockCheck::BuildServerList(settings), expected) << c.configured;
    }
}

TEST(ClockCheckTest, TimeServersSettingReplacesTheWholeList) {
    ClockCheck::Settings settings;
    settings.configuredHost = "timesrv.example.test";
    settings.domainTimeServers = {"dc1.example.test:123"};
    // Entries are trimmed and empty ones dropped. The configured host, the domain servers and the
    // public list are all left out.
    settings.timeServers = {" 127.0.0.1:12300", "", "127.0.0.1:12301 "};
    EXPECT_EQ(ClockCheck::BuildServerList(settings),
              (std::vector<std::string>{"127.0.0.1:12300", "127.0.0.1:12301"}));
}

TEST(ClockCheckTest, SettingsComeFromTheAgentsSettingsFile) {
    test::TempFolder folder("horalis-clock-settings");
    // Hostname comes from [Server] with its spaces trimmed. TimeServers is split on both commas
    // and whitespace. Port and the [Settings] section play no part in the fields checked.
    std::ofstream(folder.File("HoraCli.INI"))
        << "[Settings]\nDebug=1\n[Server]\nHostname = timesrv.example.test \nPort=5970\n"
           "TimeServers=127.0.0.1:12300, 127.0.0.1:12301 pool.example.test\n";
    const auto settings = ClockCheck::ReadSettings(folder.File("HoraCli.INI"));
    EXPECT_EQ(settings.configuredHost, "timesrv.example.test");
    EXPECT_EQ(settings.timeServers, (std::vector<std::string>{"127.0.0.1:12300", "127.0.0.1:12301",
                                                              "pool.example.test"}));
    // The computer name is filled in from the machine, not from the file.
    EXPECT_FALSE(settings.computerName.empty());

    // A missing file yields empty settings rather than an error.
    const auto missing = ClockCheck::ReadSettings(folder.File("none.INI"));
    EXPECT_EQ(missing.configuredHost, "");
    EXPECT_TRUE(missing.timeServers.empty());
}

TEST(ClockCheckTest, ServerEntriesTakeAnOptionalPort) {
    struct Case {
        std::string entry;
        bool valid;
        std::string host;
        std::uint16_t port;
    };
    // With no port the entry gets 123. A port must be 1 to 65535 and all digits. An empty port, an
    // empty host or an empty entry is rejected, and surrounding spaces are trimmed.
    const Case cases[] = {
        {"pool.example.test", true, "pool.example.test", 123},
        {"127.0.0.1:12300", true, "127.0.0.1", 12300},
        {" 127.0.0.1:65535 ", true, "127.0.0.1", 65535},
        {"127.0.0.1:0", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:12a", false, "", 0},
        {":123", false, "", 0},
        {"", false, "", 0},
    };
    for (const auto& c : cases) {
        std::string host;
        std::uint16_t port = 0;
        EXPECT_EQ(ClockCheck::SplitServer(c.entry, host, port), c.valid) << c.entry;
        // For rejected entries the output parameters are not checked.
        if (c.valid) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

} // namespace
} // namespace horalis
