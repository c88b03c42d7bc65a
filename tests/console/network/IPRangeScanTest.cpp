/*
 * Tests the IPv4 range sweep by running a probe program inside a namespace lab and reading its
 * standard output. Parse sorts the probe's lines by prefix. The fixture builds a /24 with named,
 * unnamed and absent hosts, and Sweep runs one sweep and requires exit status 0. The tests check
 * which addresses are visited, which named live hosts are found, which range texts are refused,
 * and how a false answer stops the sweep. The last test calls ParseIPv4, FormatIPv4 and PingHost
 * directly.
 */
#include "console/network/IPRangeScan.h"

#include "NetLab.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>

namespace horalis {
namespace {

const std::string Probe = std::string(HORALIS_BIN_DIR) + "/horalis_discovery_probe";

struct ProbeOutput {
    std::string socket;
    bool refused = false;
    std::vector<std::string> progress;
    // Each entry is a host name and its address separated by one space, as the expected vectors
    // below spell out.
    std::vector<std::string> found; // "name address"
};

ProbeOutput Parse(const test::RunResult& run) {
    ProbeOutput out;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 can only match at the start, so it tests for a prefix. Each substr
        // offset is that prefix's length: "socket " has 7 characters and "progress " has 9. Lines
        // that match no prefix are ignored.
        if (line.rfind("socket ", 0) == 0)
            out.socket = line.substr(7);
        else if (line.rfind("progress ", 0) == 0)
            out.progress.push_back(line.substr(9));
        else if (line.rfind("found ", 0) == 0)
            out.found.push_back(line.substr(6));
        else if (line == "refused")
            out.refused = true;
    }
    return out;
}

// A /24 in namespaces: .11 and .12 answer and are named, .13 answers
// without a name, .20 is named but nobody is there; the hub (.1) answers
// without a name.
class IPRangeScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A lab that cannot be built skips the test with the reason given, rather than failing it.
        if (const std::string why = test::NetLab::Unavailable(); !why.empty())
            GTEST_SKIP() << why;
        m_lab = std::make_unique<test::NetLab>("sweep", 61);
        ASSERT_TRUE(m_lab->Ok()) << m_lab->Error();
        ASSERT_TRUE(m_lab->AddHost(11, "pc-eleven.lab.test"));
        ASSERT_TRUE(m_lab->AddHost(12, "pc-twelve.lab.test"));
        // An empty name: .13 answers but has no name, so it must never appear among the finds.
        ASSERT_TRUE(m_lab->AddHost(13, ""));
        // The name is tied to .20, an address no host holds, so a name alone never makes a find.
        ASSERT_TRUE(m_lab->StartNames({"pc-absent.lab.test," + m_lab->Address(20)}));
    }

    ProbeOutput Sweep(const std::string& first, const std::string& last,
                      const std::string& stop = {}) {
        std::vector<std::string> command = {Probe, "sweep", first, last};
        // The stop argument is passed only when given. Below, it is either an address or "found".
        if (!stop.empty())
            command.push_back(stop);
        const auto run = m_lab->Run(command);
        // EXPECT rather than ASSERT, so the output is still parsed and the caller's checks still
        // run.
        EXPECT_EQ(run.status, 0) << run.AllOutput();
        return Parse(run);
    }

    std::unique_ptr<test::NetLab> m_lab;
};

TEST_F(IPRangeScanTest, FindsTheNamedLiveHostsWithEitherSocketKind) {
    const std::vector<std::string> expected = {"pc-eleven.lab.test " + m_lab->Address(11),
                                               "pc-twelve.lab.test " + m_lab->Address(12)};
    struct Case {
        bool datagramAllowed;
        const char* socket;
    };
    // The same two hosts must be found whether datagram pings are allowed or a raw socket is used.
    // The probe's socket line reports which kind it actually got.
    for (const Case c : {Case{true, "datagram"}, Case{false, "raw"}}) {
        SCOPED_TRACE(c.socket);
        ASSERT_TRUE(m_lab->AllowDatagramPing(c.datagramAllowed));
        const ProbeOutput out = Sweep(m_lab->Address(1), m_lab->Address(30));
        EXPECT_EQ(out.socket, c.socket);
        // Every address from .1 to .30 inclusive is reported once, live or not, which makes 30
        // lines, first and last in order.
        ASSERT_EQ(out.progress.size(), 30u);
        EXPECT_EQ(out.progress.front(), m_lab->Address(1));
        EXPECT_EQ(out.progress.back(), m_lab->Address(30));
        // The hub .1 and host .13 answer without names, and .20 is named but silent. So only .11
        // and .12 are found, in address order.
        EXPECT_EQ(out.found, expected);
    }
}

TEST_F(IPRangeScanTest, FindsWhatOneRequestAtATimeFinds) {
    ASSERT_TRUE(m_lab->AllowDatagramPing(true));
    // The concurrent sweep and the one-request-at-a-time run over .10 to .14 must report the same
    // finds, namely .11 and .12.
    const ProbeOutput all = Sweep(m_lab->Address(10), m_lab->Address(14));
    const auto one = m_lab->Run({Probe, "sequential", m_lab->Address(10), m_lab->Address(14)});
    ASSERT_EQ(one.status, 0) << one.AllOutput();
    EXPECT_EQ(all.found, Parse(one).found);
    EXPECT_EQ(all.found.size(), 2u);
}

TEST_F(IPRangeScanTest, RangeRules) {
    struct Case {
        std::string first;
        std::string last;
        std::vector<std::string> progress;
        bool refused;
    };
    const std::string eleven = m_lab->Address(11);
    // Nothing in the test's namespaces routes beyond its own /24: the
    // requests to 128.0.0.x go nowhere.
    const std::vector<Case> cases = {
        {"0.0.0.0", "0.0.0.0", {"0.0.0.0"}, false}, // the default settings
        {m_lab->Address(12), eleven, {}, false},    // end below start
        {eleven, eleven, {eleven}, false},
        {"127.255.255.254",
         "128.0.0.1",
         {"127.255.255.254", "127.255.255.255", "128.0.0.0", "128.0.0.1"},
         false}, // across the sign bit
        {"128.0.0.1", "127.255.255.254", {}, false},
        {"not an address", "also not", {}, true},
        {eleven, "bogus", {}, true},
        {"bogus", eleven, {}, true},
        {"10.231.61.300", "10.231.61.300", {}, true},
        {"", eleven, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first + " .. " + c.last);
        const ProbeOutput out = Sweep(c.first, c.last);
        EXPECT_EQ(out.progress, c.progress);
        EXPECT_EQ(out.refused, c.refused);
    }
}

TEST_F(IPRangeScanTest, AFalseAnswerEndsTheSweep) {
    ASSERT_TRUE(m_lab->AllowDatagramPing(true));
    // Stopped while sending: nothing is reported, the hosts before included.
    const ProbeOutput stopped = Sweep(m_lab->Address(10), m_lab->Address(14), m_lab->Address(12));
    EXPECT_EQ(stopped.progress, std::vector<std::string>(
                                    {m_lab->Address(10), m_lab->Address(11), m_lab->Address(12)}));
    EXPECT_TRUE(stopped.found.empty());
    // A find answered false ends the reporting.
    const ProbeOutput first = Sweep(m_lab->Address(10), m_lab->Address(14), "found");
    // Sending is not cut short by a false answer to a find. All five addresses are still reported,
    // and only the found list ends after pc-eleven.
    EXPECT_EQ(first.progress.size(), 5u);
    EXPECT_EQ(first.found, std::vector<std::string>({"pc-eleven.lab.test " + m_lab->Address(11)}));
}

TEST(IPv4TextTest, ParseAndFormat) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> address;
    };
    // The first octet sits in the top byte. For example, 0x0A, 0xE7, 0x05, 0x07 give 10.231.5.7.
    // Text with a leading space, three or five parts, an octet above 255, letters, or IPv6 form is
    // rejected.
    const Case cases[] = {
        {"10.231.5.7", 0x0AE70507u},
        {"128.0.0.0", 0x80000000u},
        {"255.255.255.255", 0xFFFFFFFFu},
        {"0.0.0.0", 0u},
        {"", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"a.b.c.d", std::nullopt},
        {"::1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseIPv4(c.text), c.address) << c.text;
    EXPECT_EQ(FormatIPv4(0x0AE70507u), "10.231.5.7");
    EXPECT_EQ(FormatIPv4(0xFFFFFFFFu), "255.255.255.255");
    EXPECT_FALSE(PingHost("not an address")) << "refused without a request";
}

} // namespace
} // namespace horalis
