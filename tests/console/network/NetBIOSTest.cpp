/*
 * Checks how the console reads NetBIOS name-service and multicast DNS replies, from single
 * datagrams up to lookups across a network lab. Put16, Answer, NameData and StatusData build
 * datagrams by hand, and the parser tables use them directly. ScriptedNameService serves the same
 * datagrams over loopback to TNetBT, so bad replies can be mixed with a good one. NetBIOSLabTest
 * instead runs nmbd and the discovery probe on lab hosts and reads the probe's "key value" lines
 * through Lines.
 */
#include "console/network/MdnsBrowser.h"
#include "console/network/NetBIOSPacket.h"
#include "console/network/NetBT.h"

#include "NetLab.h"
#include "support/Waiting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

namespace horalis {
namespace {

using namespace std::chrono_literals;

// The probe is run with a mode word first ("netbt", "pcinfo", "neighbourhood", "mdns-respond") and
// prints lines whose first word is the key that Lines splits on.
const std::string Probe = std::string(HORALIS_BIN_DIR) + "/horalis_discovery_probe";

// ---- answers built by hand, right and wrong -------------------------------

void Put16(std::string& out, unsigned value) {
    // Writes high byte first, the network order of these header and record fields: 0x8500 becomes
    // 0x85 then 0x00.
    out.push_back(static_cast<char>(value >> 8 & 0xFF));
    out.push_back(static_cast<char>(value & 0xFF));
}

// An answer to query `id` with one record of `type` holding `data`; the
// record's length field says `statedLength` (the real length when < 0).
std::string Answer(std::uint16_t id, unsigned type, const std::string& data, int statedLength = -1,
                   unsigned flags = 0x8500) {
    // The layout is a 12-byte header (id, flags and four counts, here no question and one answer),
    // the encoded name, then type, class, a 4-byte time to live, the 2-byte data length and the
    // data. The default flag word is the one the accepted cases use; other flags appear only in
    // rejected cases.
    std::string out;
    Put16(out, id);
    Put16(out, flags);
    Put16(out, 0); // questions
    Put16(out, 1); // answers
    Put16(out, 0);
    Put16(out, 0);
    out += TNetBIOSPacket::EncodeName("LABPC", 0);
    Put16(out, type);
    Put16(out, 1);
    out += std::string("\0\0\0\x3c", 4);
    Put16(out, statedLength < 0 ? static_cast<unsigned>(data.size())
                                : static_cast<unsigned>(statedLength));
    return out + data;
}

std::string NameData(const std::string& address) {
    in_addr parsed{};
    inet_pton(AF_INET, address.c_str(), &parsed);
    return std::string("\0\0", 2) + std::string(reinterpret_cast<const char*>(&parsed), 4);
}

// Node status data: `count` names announced, `entries` given, then a MAC.
std::string StatusData(int count, int entries, bool withMac = true) {
    // The first byte announces the name count, which may differ from the entries written, as in
    // StatusData(200, 2). Each entry is a 15-character name padded with blanks, a suffix byte and
    // two flag bytes (18 bytes). The optional tail is a 6-byte unit id and 40 zero bytes.
    std::string data(1, static_cast<char>(count));
    for (int i = 0; i < entries; ++i) {
        std::string name = "LABPC" + std::to_string(i);
        name.resize(15, ' ');
        data += name + std::string(1, '\0') + std::string("\x04\x00", 2);
    }
    if (withMac)
        data += std::string("\x02\x11\x22\x33\x44\x55", 6) + std::string(40, '\0');
    return data;
}

TEST(NetBIOSPacketTest, RepliesAreReadOnlyWhenWhole) {
    constexpr std::uint16_t Id = 0x4242;
    struct Case {
        const char* name;
        std::string datagram;
        bool nameReply; // a name-query answer (else a node-status answer)
        bool accepted;
    };
    const std::string good = Answer(Id, 0x20, NameData("10.1.2.3"));
    const std::string goodStatus = Answer(Id, 0x21, StatusData(2, 2));
    // Each case goes to the name parser or the node-status parser by nameReply. A reply is
    // accepted only if it is whole, carries the query's id, is a positive answer of the type
    // asked, and every stated length and count fits inside the datagram.
    const std::vector<Case> cases = {
        {"name answer", good, true, true},
        {"node status", goodStatus, false, true},
        {"node status without statistics", Answer(Id, 0x21, StatusData(1, 1, false)), false, true},
        {"empty", "", true, false},
        {"header only", good.substr(0, 12), true, false},
        {"cut in the record", good.substr(0, good.size() - 3), true, false},
        {"cut in the names", goodStatus.substr(0, 60), false, false},
        {"wrong id", Answer(Id + 1, 0x20, NameData("10.1.2.3")), true, false},
        {"a query, not an answer", Answer(Id, 0x20, NameData("10.1.2.3"), -1, 0x0100), true, false},
        {"negative answer", Answer(Id, 0x20, NameData("10.1.2.3"), -1, 0x8503), true, false},
        {"record length beyond the end", Answer(Id, 0x20, NameData("10.1.2.3"), 600), true, false},
        {"name count beyond the record", Answer(Id, 0x21, StatusData(200, 2)), false, false},
        {"odd address list", Answer(Id, 0x20, NameData("10.1.2.3") + "xy"), true, false},
        {"no address", Answer(Id, 0x20, ""), true, false},
        {"status where a name was asked", goodStatus, true, false},
        {"endless labels", good.substr(0, 12) + std::string(300, '\x01'), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.nameReply) {
            std::vector<std::uint32_t> addresses;
            EXPECT_EQ(TNetBIOSPacket::ParseNameQueryReply(c.datagram, Id, addresses), c.accepted);
            if (c.accepted) {
                EXPECT_EQ(addresses, std::vector<std::uint32_t>{0x0A010203u});
            }
        } else {
            TNodeStatus status;
            EXPECT_EQ(TNetBIOSPacket::ParseNodeStatusReply(c.datagram, Id, status), c.accepted);
        }
    }
    // The good status reply is also read in detail. Both entries are kept, the workstation name
    // comes back as "LABPC0" without the blank padding StatusData added, and unitId holds the six
    // MAC bytes in order.
    TNodeStatus status;
    ASSERT_TRUE(TNetBIOSPacket::ParseNodeStatusReply(goodStatus, Id, status));
    ASSERT_EQ(status.names.size(), 2u);
    EXPECT_EQ(status.WorkstationName(), "LABPC0");
    EXPECT_EQ(status.unitId[0], 0x02);
    EXPECT_EQ(status.unitId[5], 0x55);
}

TEST(MdnsAnswerTest, InstanceNamesAreReadOnlyFromWholeAnswers) {
    const std::vector<std::string> services = {"_workstation._tcp.local"};
    // The service name in DNS label form: length bytes 12, 4 and 5 before "_workstation", "_tcp"
    // and "local", then the closing zero, 25 bytes in all. The question adds 4 bytes of type and
    // class.
    const std::string service("\x0c_workstation\x04_tcp\x05local\x00", 25);
    const std::string question = service + std::string("\x00\x0c\x00\x01", 4);
    // Header (one question, one answer), the question, then a PTR record
    // whose owner points at the question's name.
    const auto answer = [&](const std::string& data, int statedLength = -1,
                            const std::string& flags = std::string("\x84\x00", 2)) {
        // The header is 12 bytes, so the question's name starts at offset 12, which the owner
        // pointer 0xC00C points to. After the 29-byte question, the 10 bytes of owner, type, class
        // and time to live, and the 2-byte length, the data begins at 53.
        std::string out = std::string("\x00\x00", 2) + flags +
                          std::string("\x00\x01\x00\x01\x00\x00\x00\x00", 8) + question;
        out += std::string("\xc0\x0c\x00\x0c\x00\x01\x00\x00\x00\x78", 10);
        const std::size_t length =
            statedLength < 0 ? data.size() : static_cast<std::size_t>(statedLength);
        out.push_back(static_cast<char>(length >> 8));
        out.push_back(static_cast<char>(length & 0xFF));
        return out + data;
    };
    // A single 24-byte label naming the instance. InstanceHosts reports it as "pc-a", without the
    // bracketed part.
    const std::string instance = std::string("\x18pc-a [02:00:00:00:00:01]", 25);
    const std::string good = answer(instance + std::string("\xc0\x0c", 2));
    struct Case {
        const char* name;
        std::string datagram;
        std::vector<std::string> hosts;
    };
    // Only a whole answer for a listed service yields a host. "another service" overwrites the 12
    // bytes at offset 13 (the question's "_workstation" label) with another 12-byte label, so
    // every length still fits but the service no longer matches.
    const std::vector<Case> cases = {
        {"compressed answer", good, {"pc-a"}},
        {"whole names", answer(instance + service), {"pc-a"}},
        {"a query, not an answer", answer(instance + service, -1, std::string("\x00\x00", 2)), {}},
        {"cut short", good.substr(0, good.size() - 5), {}},
        {"length beyond the end", answer(instance + service, 300), {}},
        {"name runs past its record", answer(instance + service, 5), {}},
        {"pointer to itself", answer(std::string("\xc0\x35", 2)), {}}, // the data starts at 53
        {"pointer beyond the end", answer(std::string("\xff\xff", 2)), {}},
        {"another service", answer(instance + service).replace(13, 12, "_printer_xyz"), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TMdnsBrowser::InstanceHosts(c.datagram, services), c.hosts);
    }
}

// A name service on 127.0.0.1 of the test's own that answers every query
// with the datagrams a case gives, built for the query's id.
class ScriptedNameService {
public:
    using Script = std::function<std::vector<std::string>(std::uint16_t id, bool nodeStatus)>;

    explicit ScriptedNameService(Script script) : m_script(std::move(script)) {
        // Binding to port 0 on loopback lets the system pick a free port, which getsockname then
        // reads back for Port().
        m_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t size = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        // A 50 ms receive timeout wakes Serve regularly so it sees m_stop. Without it, the
        // destructor's join could wait forever inside recvfrom.
        timeval tick{0, 50000};
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ScriptedNameService() {
        m_stop = true;
        m_thread.join();
        close(m_socket);
    }
    std::uint16_t Port() const { return m_port; }
    int Queries() const { return m_queries; }

private:
    void Serve() {
        char buffer[1500];
        while (!m_stop) {
            sockaddr_in from{};
            socklen_t size = sizeof from;
            const ssize_t got = recvfrom(m_socket, buffer, sizeof buffer, 0,
                                         reinterpret_cast<sockaddr*>(&from), &size);
            // Timeouts (negative got) and datagrams under 50 bytes are skipped and not counted as
            // queries.
            if (got < 50)
                continue;
            ++m_queries;
            // The query id is the first two bytes, high byte first, so the script can build
            // replies for it or, on purpose, for a different id.
            const auto id = static_cast<std::uint16_t>(static_cast<unsigned char>(buffer[0]) << 8 |
                                                       static_cast<unsigned char>(buffer[1]));
            // A question ends with a 2-byte type and a 2-byte class, so the third byte from the
            // end is the low byte of the type. 0x21 there marks a node-status query; anything else
            // is treated as a name query.
            const bool nodeStatus = buffer[got - 3] == 0x21;
            for (const std::string& reply : m_script(id, nodeStatus))
                sendto(m_socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       size);
        }
    }

    Script m_script;
    int m_socket = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_queries{0};
    std::thread m_thread;
};

TEST(NetBTTest, BadAnswersAreIgnoredAndTheGoodOneTaken) {
    struct Case {
        const char* name;
        bool goodAnswerFollows;
    };
    for (const Case c :
         {Case{"bad answers, then a good one", true}, Case{"only bad answers", false}}) {
        SCOPED_TRACE(c.name);
        // Every query first gets four bad replies: another query's id, a reply cut to 20 bytes, a
        // stated length of 700, and an empty-handed answer (90 names announced with one entry, or
        // a name answer with no address).
        ScriptedNameService service([&](std::uint16_t id, bool nodeStatus) {
            const unsigned type = nodeStatus ? 0x21 : 0x20;
            const std::string data = nodeStatus ? StatusData(1, 1) : NameData("127.0.0.1");
            std::vector<std::string> replies = {
                Answer(static_cast<std::uint16_t>(id + 1), type, data), // another query's
                Answer(id, type, data).substr(0, 20),                   // short
                Answer(id, type, data, 700),                            // lying length
                nodeStatus ? Answer(id, type, StatusData(90, 1)) : Answer(id, type, ""),
            };
            if (c.goodAnswerFollows)
                replies.push_back(Answer(id, type, data));
            return replies;
        });
        // Queries go only to the service's loopback port, with no broadcast, and the neighbour
        // table path does not exist. So the expected MAC 02-11-22-33-44-55 is the unit id from
        // StatusData's node-status reply.
        TNetBTOptions options;
        options.port = service.Port();
        options.wait = 2s;
        options.targets = {0x7F000001u};
        options.broadcast = false;
        options.neighbourTable = "/nonexistent";
        TNetBT netBT(options);
        netBT.SetRemoteName("\\\\LABPC");
        EXPECT_EQ(netBT.RemoteName(), "LABPC");
        if (c.goodAnswerFollows) {
            EXPECT_EQ(netBT.GetIPAddress(), "127.0.0.1");
            EXPECT_EQ(netBT.GetMACAddress(), "02-11-22-33-44-55");
        } else {
            // When no reply is acceptable, both lookups return the text "Error" rather than an
            // empty string.
            EXPECT_EQ(netBT.GetIPAddress(), "Error");
            EXPECT_EQ(netBT.GetMACAddress(), "Error");
        }
        // Asked again: from the cache, also when the answer was "Error".
        const int queries = netBT.Queries();
        const int served = service.Queries();
        netBT.GetIPAddress();
        netBT.GetMACAddress();
        EXPECT_EQ(netBT.Queries(), queries);
        EXPECT_EQ(service.Queries(), served);
        // Another name asks again.
        netBT.SetRemoteName("OTHER");
        netBT.GetIPAddress();
        EXPECT_EQ(netBT.Queries(), queries + 1);
    }
}

TEST(NetBTTest, NeighbourTableGivesTheAdapterAddress) {
    test::TempFolder folder("netbt-arp");
    // The table follows the kernel's ARP listing layout: a heading line, then address, hardware
    // type, flags, MAC, mask and device on each line.
    const std::string table = folder.File("arp");
    test::WriteTextFile(
        table, "IP address       HW type     Flags       HW address            Mask     Device\n"
               "10.0.0.5         0x1         0x0         00:00:00:00:00:00     *        br0\n"
               "10.0.0.7         0x1         0x2         0a:1b:2c:3d:4e:5f     *        br0\n"
               "10.0.0.8         0x1         0x2         0a:1b:2c:3d:4e        *        br0\n");
    // Addresses are passed as host-order numbers, 0x0A000007 being 10.0.0.7. The colons of a found
    // MAC come back as dashes.
    EXPECT_EQ(TNetBT::NeighbourMAC(table, 0x0A000007u), "0a-1b-2c-3d-4e-5f");
    EXPECT_EQ(TNetBT::NeighbourMAC(table, 0x0A000005u), ""); // incomplete entry
    EXPECT_EQ(TNetBT::NeighbourMAC(table, 0x0A000008u), ""); // malformed address
    EXPECT_EQ(TNetBT::NeighbourMAC(table, 0x0A000009u), "");
}

// ---- real name services in namespaces -------------------------------------

struct ProbeLines {
    std::map<std::string, std::vector<std::string>> values; // first word → rest of lines
};

ProbeLines Lines(const test::RunResult& run) {
    ProbeLines lines;
    std::istringstream in(run.out);
    std::string line;
    // Each output line is split at its first blank. A line without a blank maps its whole text to
    // an empty value, and a repeated key keeps every value in output order.
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        lines.values[line.substr(0, space)].push_back(
            space == std::string::npos ? "" : line.substr(space + 1));
    }
    return lines;
}

// .11 runs a name service as LABPC11 and has a DNS name; .12 runs one as
// LABPC12 without a DNS name; .13 runs none; .14 and .15 only answer
// multicast DNS, .15 with a DNS name.
class NetBIOSLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        // If NetLab gives a reason it cannot run, or nmbd is not installed, the tests are skipped
        // rather than failed.
        if (const std::string why = test::NetLab::Unavailable(); !why.empty())
            GTEST_SKIP() << why;
        if (access("/usr/sbin/nmbd", X_OK) != 0)
            GTEST_SKIP() << "nmbd is not installed";
        m_lab = std::make_unique<test::NetLab>("nbt", 62);
        ASSERT_TRUE(m_lab->Ok()) << m_lab->Error();
        for (int host : {11, 12, 13, 14, 15})
            ASSERT_TRUE(m_lab->AddHost(host, ""));
        // Only .11 and .15 get DNS names. This is what lets the neighbourhood test tell resolved
        // names from bare ones.
        ASSERT_TRUE(m_lab->StartNames({"labpc11.lab.test,labpc11," + m_lab->Address(11),
                                       "mdns15.lab.test," + m_lab->Address(15)}));
        for (int host : {14, 15}) {
            const std::string log = m_lab->Folder().File("mdns" + std::to_string(host) + ".out");
            // Hosts .14 and .15 answer only multicast DNS, through the probe's mdns-respond mode
            // as mdnspc14 and mdnspc15. Each is waited for until its log shows "ready".
            ASSERT_NE(m_lab->Start({Probe, "mdns-respond", "mdnspc" + std::to_string(host),
                                    m_lab->Address(host)},
                                   m_lab->HostNamespace(host), log),
                      nullptr);
            ASSERT_TRUE(test::WaitUntil([&] {
                return test::ReadTextFile(log).find("ready") != std::string::npos;
            })) << test::ReadTextFile(log);
        }
        StartNameService(11, "LABPC11");
        StartNameService(12, "LABPC12");
        // The services answer once they have registered their names.
        for (const char* name : {"LABPC11", "LABPC12"})
            ASSERT_TRUE(test::WaitUntil(
                [&] {
                    // nmbd answers only once it has registered its name. Each name is probed for
                    // up to 60 s until the ip line is no longer "Error"; on timeout, that
                    // service's nmbd.out is printed.
                    return Lines(Probe_({"netbt", name})).values["ip"] !=
                           std::vector<std::string>{"Error"};
                },
                60s))
                << name << " never answered; its log:\n"
                << test::ReadTextFile(m_lab->Folder().Path() / name / "nmbd.out");
    }

    void StartNameService(int host, const std::string& name) {
        const std::filesystem::path dir = m_lab->Folder().Path() / name;
        for (const char* sub : {"lock", "state", "cache", "private", "pid", "ncalrpc"})
            std::filesystem::create_directories(dir / sub);
        const std::string conf = (dir / "smb.conf").string();
        // Every folder nmbd writes to lies under this name's lab folder, so the two services share
        // no state. The config binds only to the host's own address and turns off the master
        // browser roles and DNS proxying.
        test::WriteTextFile(conf, "[global]\n"
                                  "netbios name = " +
                                      name +
                                      "\n"
                                      "workgroup = LABGROUP\n"
                                      "interfaces = " +
                                      m_lab->Address(host) +
                                      "/24\n"
                                      "bind interfaces only = yes\n"
                                      "lock directory = " +
                                      (dir / "lock").string() +
                                      "\n"
                                      "state directory = " +
                                      (dir / "state").string() +
                                      "\n"
                                      "cache directory = " +
                                      (dir / "cache").string() +
                                      "\n"
                                      "private dir = " +
                                      (dir / "private").string() +
                                      "\n"
                                      "pid directory = " +
                                      (dir / "pid").string() +
                                      "\n"
                                      "ncalrpc dir = " +
                                      (dir / "ncalrpc").string() +
                                      "\n"
                                      "log file = " +
                                      (dir / "log").string() +
                                      "\n"
                                      "local master = no\npreferred master = no\n"
                                      "domain master = no\ndns proxy = no\n");
        // nmbd runs in the foreground inside the host's namespace, with its output in nmbd.out,
        // the log SetUp prints when a name never answers.
        ASSERT_NE(m_lab->Start({"/usr/sbin/nmbd", "--interactive", "-s", conf},
                               m_lab->HostNamespace(host), (dir / "nmbd.out").string()),
                  nullptr);
    }

    test::RunResult Probe_(const std::vector<std::string>& args) {
        std::vector<std::string> command = {Probe};
        command.insert(command.end(), args.begin(), args.end());
        return m_lab->Run(command);
    }

    std::string HostMAC(int host) {
        auto run =
            m_lab->Run({"/bin/cat", "/sys/class/net/eth0/address"}, m_lab->HostNamespace(host));
        // The first 17 characters are six two-digit octets and five colons. The colons become
        // dashes to match the MAC format NetBT reports.
        std::string mac = run.out.substr(0, 17);
        std::replace(mac.begin(), mac.end(), ':', '-');
        return mac;
    }

    std::unique_ptr<test::NetLab> m_lab;
};

TEST_F(NetBIOSLabTest, NetBTFindsAddressAndAdapterAddress) {
    struct Case {
        std::string name;
        std::string ip;
        std::string mac;
    };
    // Letter case does not matter and leading backslashes are dropped. A name that no service
    // registers gives "Error" for both address and MAC.
    const std::vector<Case> cases = {
        {"LABPC11", m_lab->Address(11), HostMAC(11)},
        {"labpc12", m_lab->Address(12), HostMAC(12)},
        {"\\\\LABPC12", m_lab->Address(12), HostMAC(12)},
        {"NOBODY-HERE", "Error", "Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = Lines(Probe_({"netbt", c.name}));
        EXPECT_EQ(lines.values["ip"], std::vector<std::string>{c.ip});
        EXPECT_EQ(lines.values["mac"], std::vector<std::string>{c.mac});
    }
}

TEST_F(NetBIOSLabTest, RemotePCInformationAsksNetBIOSForABareName) {
    // LABPC12 has no DNS name: only NetBIOS can tell its address.
    auto lines = Lines(Probe_({"pcinfo", "\\\\LABPC12"}));
    EXPECT_EQ(lines.values["ip"], std::vector<std::string>{m_lab->Address(12)});
    EXPECT_EQ(lines.values["mac"], std::vector<std::string>{HostMAC(12)});
}

TEST_F(NetBIOSLabTest, NeighbourhoodReportsResolvedAndUnresolvedNames) {
    auto lines = Lines(Probe_({"neighbourhood"}));
    // Each found entry is the DNS name where one exists (.11 and .15) and otherwise the announced
    // name; .13 runs no service and appears in neither list. Progress gives, for each host, the
    // backslash form first and then what it resolved to.
    EXPECT_EQ(lines.values["found"], std::vector<std::string>({"labpc11.lab.test", "LABPC12",
                                                               "mdnspc14", "mdns15.lab.test"}));
    EXPECT_EQ(
        lines.values["progress"],
        std::vector<std::string>({"\\\\LABPC11", "labpc11.lab.test", "\\\\LABPC12", "LABPC12",
                                  "\\\\mdnspc14", "mdnspc14", "\\\\mdnspc15", "mdns15.lab.test"}));
}

} // namespace
} // namespace horalis
