/*
 * Tests directory search and enumeration against a real slapd started per test and loaded with
 * LDIF built here. Other tests use tiny fake servers on loopback that send fixed bytes. The
 * fixture starts the server, points the DirectoryAccess at it, and calls DirectorySearch with the
 * server's root path. Each test checks IsSkipped() after starting, because GTEST_SKIP in a helper
 * returns only from that helper. The cases cover formatted values, separators, the stop rule of
 * the enumeration callbacks, the choice of scan root, binds and password protection, referrals,
 * time-outs, result limits and paging.
 */
#include "console/network/DirectorySearch.h"
#include "console/network/DirectoryConnection.h"
#include "console/network/DirectoryEnum.h"
#include "console/network/NetEnumThread.h"

#include "SlapdServer.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <utility>

namespace horalis {
namespace {

using test::SlapdServer;

const std::string Suffix = SlapdServer::Suffix;
const std::string UserFilter = "(&(objectClass=User)(objectCategory=person))";
const std::string ComputerFilter = "(&(objectClass=Computer))";

// Each int is cast to char, so values above 127 such as 0xDC keep their bit pattern in the string.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Each entry ends with an empty line, which separates LDIF entries. Without a host name there is
// no dNSHostName line, and the enumerators then skip that computer.
std::string Computer(const std::string& cn, const std::string& hostName) {
    std::string entry = "dn: cn=" + cn + "," + Suffix + "\nobjectClass: computer\ncn: " + cn +
                        "\nobjectCategory: computer\n";
    if (!hostName.empty())
        entry += "dNSHostName: " + hostName + "\n";
    return entry + "\n";
}

// A person; empty texts leave the attribute out.
std::string Person(const std::string& cn, const std::string& login, const std::string& display,
                   const std::string& more = "") {
    // `more` is appended as it stands, so it must be whole LDIF lines, each ending in a newline.
    std::string entry = "dn: cn=" + cn + "," + Suffix + "\nobjectClass: user\ncn: " + cn +
                        "\nobjectCategory: person\n";
    if (!login.empty())
        entry += "sAMAccountName: " + login + "\n";
    if (!display.empty())
        entry += "displayName: " + display + "\n";
    return entry + more + "\n";
}

// A small directory: computers with and without a DNS host name, people with
// and without display and login names, one carrying values of every kind,
// and a referral to a server of the same directory (this one).
std::string SmallDirectory(std::uint16_t referralPort) {
    // The expected lines in LinesOfOneEntryWithEveryKindOfValue give the text these bytes must
    // turn into.
    const std::string sid =
        Bytes({1,    5,    0,    0,    0,    0,    0,    5,    21,   0,    0,    0,    0xDC, 0xF4,
               0xDC, 0x3B, 0x83, 0x3D, 0x2B, 0x46, 0x82, 0x8B, 0xA6, 0x28, 0xE9, 0x03, 0,    0});
    const std::string guid = Bytes({0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0x01, 0x23,
                                    0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF});
    // The second person has no display name and must still be reported under its cn. The third has
    // no login name and must not be reported at all.
    return Computer("pc1", "pc1.horalis.test") + Computer("pc2", "") +
           Computer("pc3", "pc3.horalis.test") +
           Person("alice", "alice", "Alice Archer",
                  test::LdifBinary("objectSid", sid) + test::LdifBinary("objectGUID", guid) +
                      test::LdifBinary("logonHours", Bytes({0xFF, 0x00, 0x0A})) +
                      "accountExpires: 9223372036854775807\npwdLastSet: 0\n"
                      "isCriticalSystemObject: FALSE\nuserPassword: alice-pass-3\n") +
           Person("Bob Baker", "bob", "") + Person("carol", "", "Carol Cole") + "dn: ou=far," +
           Suffix +
           "\nobjectClass: referral\nobjectClass: extensibleObject\nou: far\nref: ldap://"
           "127.0.0.1:" +
           std::to_string(referralPort) + "/ou=far," + Suffix + "\n\n";
}

// Everything of a directory test: the server and the access to it.
class DirectorySearchTest : public ::testing::Test {
protected:
    // The access's server is set only after the server has started.
    void StartServer(const std::string& entries, const SlapdServer::Options& options = {}) {
        const std::string missing = SlapdServer::Missing();
        if (!missing.empty())
            GTEST_SKIP() << "needs slapd: " << missing;
        std::string error;
        ASSERT_TRUE(m_server.Start(entries, options, error)) << error;
        m_access.server = m_server.Server();
    }
    // The small directory; its referral leads back to this server.
    void StartSmallDirectory(const SlapdServer::Options& options = {}) {
        const std::string missing = SlapdServer::Missing();
        if (!missing.empty())
            GTEST_SKIP() << "needs slapd: " << missing;
        std::string error;
        // The port is only known once the server runs; the referral names a
        // port chosen beforehand, free or not: it is never followed anyway.
        ASSERT_TRUE(m_server.Start(SmallDirectory(test::FreeTcpPort()), options, error)) << error;
        m_access.server = m_server.Server();
    }

    std::string Root() const { return m_server.Uri() + "/" + Suffix; }

    bool Search(const std::string& filter, const std::vector<std::string>& attributes,
                bool separator, std::vector<std::string>& lines, std::string& error) {
        // Note the argument order: the lines come before the separator flag.
        return DirectorySearch(m_access, Root(), filter, attributes, lines, separator, error);
    }

    SlapdServer m_server;
    DirectoryAccess m_access;
};

TEST_F(DirectorySearchTest, LinesOfOneEntryWithEveryKindOfValue) {
    StartSmallDirectory();
    if (IsSkipped())
        return;
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(Search("(sAMAccountName=alice)",
                       {"cn", "objectSid", "objectGUID", "accountExpires", "pwdLastSet",
                        "logonHours", "isCriticalSystemObject", "dNSHostName", "displayName"},
                       true, lines, error))
        << error;
    // dNSHostName is asked but a person has none, so no line appears for it. The entry ends with a
    // 100-dash separator.
    const std::vector<std::string> expected = {
        "cn: alice",
        "objectSid: S-1-5-21-1004336348-1177238915-682003330-1001",
        "objectGUID: {76543210-BA98-FEDC-0123-456789ABCDEF}",
        "accountExpires: Never Expires",
        "pwdLastSet: No Value",
        "logonHours: ff000a",
        "isCriticalSystemObject: False",
        "displayName: Alice Archer",
        std::string(100, '-'),
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(DirectorySearchTest, SeparatorOnlyWhenAsked) {
    StartSmallDirectory();
    if (IsSkipped())
        return;
    for (const bool separator : {false, true}) {
        SCOPED_TRACE(separator);
        std::vector<std::string> lines;
        std::string error;
        ASSERT_TRUE(Search(ComputerFilter, {"cn"}, separator, lines, error)) << error;
        // Three computers, each giving one cn line plus a separator when asked: 6 lines or 3.
        const auto separators = std::count(lines.begin(), lines.end(), std::string(100, '-'));
        EXPECT_EQ(separators, separator ? 3 : 0);
        EXPECT_EQ(lines.size(), separator ? 6u : 3u);
    }
}

TEST_F(DirectorySearchTest, ComputersWithDnsHostNamesAreFound) {
    StartSmallDirectory();
    if (IsSkipped())
        return;
    std::vector<std::string> progress;
    std::vector<std::pair<std::string, std::string>> found;
    std::string error;
    EnumDirectoryComputers(
        m_access, Root(),
        [&](const std::string& text) {
            progress.push_back(text);
            return true;
        },
        [&](const std::string& name, const std::string& detail) {
            // Progress comes first, for the same name.
            EXPECT_EQ(progress.size(), found.size() + 1);
            EXPECT_EQ(progress.back(), name);
            found.emplace_back(name, detail);
            return true;
        },
        &error);
    EXPECT_EQ(error, "");
    std::sort(found.begin(), found.end());
    // The computer without dNSHostName is not reported; the names are DNS names with empty detail.
    // Sorted because the order of results is not fixed.
    const std::vector<std::pair<std::string, std::string>> expected = {{"pc1.horalis.test", ""},
                                                                       {"pc3.horalis.test", ""}};
    EXPECT_EQ(found, expected);
}

TEST_F(DirectorySearchTest, AScanThreadFindsTheDirectorysComputersAndPeople) {
    StartSmallDirectory();
    if (IsSkipped())
        return;
    for (const bool users : {false, true}) {
        std::atomic<bool> cancelled{false};
        TNetScanSettings settings;
        settings.scanStyle = 0;
        settings.adRoot = Root(); // an LDAP path: used as it stands
        TNetEnumThread scan(settings, cancelled);
        scan.UseDirectory(m_access);
        scan.EnumerateUsers = users;
        std::vector<std::string> found;
        bool finished = false;
        scan.OnComputerFound = [&](const std::string& name, const std::string&) {
            found.push_back(name);
            return true;
        };
        scan.OnUserFound = [&](const std::string& login, const std::string&) {
            found.push_back(login);
            return true;
        };
        scan.OnFinished = [&](TNetEnumThread&) { finished = true; };
        scan.Start();
        // Each round waits up to 100 ms for a notification and drains what is pending, until
        // OnFinished has set `finished`.
        ASSERT_TRUE(test::WaitUntil([&] {
            scan.WaitForNotification(std::chrono::milliseconds(100));
            scan.DrainNotifications();
            return finished;
        }));
        std::sort(found.begin(), found.end());
        // With users on, the test only asks that something was found.
        if (users)
            EXPECT_FALSE(found.empty());
        else
            EXPECT_EQ(found, (std::vector<std::string>{"pc1.horalis.test", "pc3.horalis.test"}));
    }
}

TEST_F(DirectorySearchTest, PeopleWithLoginNamesAreFoundUnderTheirShownNames) {
    StartSmallDirectory();
    if (IsSkipped())
        return;
    std::vector<std::string> progress;
    std::vector<std::pair<std::string, std::string>> found;
    EnumDirectoryUsers(
        m_access, Root(),
        [&](const std::string& text) {
            progress.push_back(text);
            return true;
        },
        [&](const std::string& login, const std::string& shown) {
            // Each person's progress text is the name shown, reported just before it is found.
            EXPECT_EQ(progress.back(), shown);
            found.emplace_back(login, shown);
            return true;
        });
    std::sort(found.begin(), found.end());
    // carol has no login name; computers are no persons.
    const std::vector<std::pair<std::string, std::string>> expected = {{"alice", "Alice Archer"},
                                                                       {"bob", "Bob Baker"}};
    EXPECT_EQ(found, expected);
    // Two calls: only people with a login name get a progress report.
    EXPECT_EQ(progress.size(), 2u);
}

TEST_F(DirectorySearchTest, AFalseAnswerStopsTheEnumeration) {
    StartSmallDirectory();
    if (IsSkipped())
        return;
    struct Case {
        const char* what;
        bool users;
        int progressTrueFor; // calls answered true before the first false
        int foundTrueFor;
        int progressCalls;
        int foundCalls;
    };
    // Trace of "users, progress false the second time": the first progress returns true and one
    // person is found; the second progress returns false, so the enumeration stops before a second
    // found call. That gives 2 progress calls and 1 found call.
    const Case cases[] = {
        {"computers, progress false at once", false, 0, 99, 1, 0},
        {"computers, found false at once", false, 99, 0, 1, 1},
        {"computers, found false the second time", false, 99, 1, 2, 2},
        {"users, progress false the second time", true, 1, 99, 2, 1},
        {"users, found false at once", true, 99, 0, 1, 1},
        {"users, always true", true, 99, 99, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        int progressCalls = 0;
        int foundCalls = 0;
        const EnumProgress progress = [&](const std::string&) {
            // The post-increment counts every call and returns true for the first progressTrueFor
            // of them.
            return progressCalls++ < c.progressTrueFor;
        };
        const EnumFound found = [&](const std::string&, const std::string&) {
            return foundCalls++ < c.foundTrueFor;
        };
        if (c.users)
            EnumDirectoryUsers(m_access, Root(), progress, found);
        else
            EnumDirectoryComputers(m_access, Root(), progress, found);
        EXPECT_EQ(progressCalls, c.progressCalls);
        EXPECT_EQ(foundCalls, c.foundCalls);
    }
}

TEST_F(DirectorySearchTest, ScanRootFromTheSettingOrTheDefaultNamingContext) {
    StartSmallDirectory();
    if (IsSkipped())
        return;
    EXPECT_EQ(DefaultNamingContext(m_access), Suffix);
    EXPECT_EQ(ReadRootDSEAttribute(m_access, "defaultNamingContext"), Suffix);
    // An attribute the root DSE lacks reads as an empty text.
    EXPECT_EQ(ReadRootDSEAttribute(m_access, "noSuchAttribute"), "");
    struct Case {
        const char* what;
        std::string adRoot;
        std::string root;
    };
    // A setting without the LDAP: prefix falls back to the default naming context. One with the
    // prefix, in either case, is kept as it stands.
    const Case cases[] = {
        {"empty setting", "", "LDAP://" + Suffix},
        {"setting without LDAP: is ignored", "OU=Elsewhere," + Suffix, "LDAP://" + Suffix},
        {"setting with LDAP: is used as it is", "LDAP://cn=pc1," + Suffix,
         "LDAP://cn=pc1," + Suffix},
        {"lower-case form too", Root(), Root()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DirectoryScanRoot(m_access, c.adRoot), c.root);
    }
    // The root without a server searches the access's server; a base that is
    // one computer finds just that one.
    std::vector<std::string> found;
    const EnumFound collect = [&](const std::string& name, const std::string&) {
        found.push_back(name);
        return true;
    };
    // A null progress callback is accepted.
    EnumDirectoryComputers(m_access, DirectoryScanRoot(m_access, ""), nullptr, collect);
    EXPECT_EQ(found.size(), 2u);
    found.clear();
    EnumDirectoryComputers(m_access, DirectoryScanRoot(m_access, "LDAP://cn=pc3," + Suffix),
                           nullptr, collect);
    EXPECT_EQ(found, std::vector<std::string>{"pc3.horalis.test"});
    // A path without a base searches the default naming context.
    found.clear();
    // A bare server URI with no base searches the default naming context and finds both named
    // computers.
    EnumDirectoryComputers(m_access, m_server.Uri(), nullptr, collect);
    EXPECT_EQ(found.size(), 2u);
}

TEST_F(DirectorySearchTest, ServerWithoutDefaultNamingContextButOneContext) {
    SlapdServer::Options options;
    options.defaultNamingContext = false;
    StartSmallDirectory(options);
    if (IsSkipped())
        return;
    EXPECT_EQ(ReadRootDSEAttribute(m_access, "defaultNamingContext"), "");
    // The root DSE has no defaultNamingContext, yet the one naming context the server holds is
    // still found.
    EXPECT_EQ(DefaultNamingContext(m_access), Suffix);
}

TEST_F(DirectorySearchTest, BindsAsTheLoginAndRefusesWrongPasswordsClearly) {
    StartSmallDirectory();
    if (IsSkipped())
        return;
    struct Case {
        const char* what;
        std::string login;
        std::string password;
        bool ok;
        std::string errorPart;
    };
    // Failed binds must name the login in the error but never contain the password.
    const Case cases[] = {
        {"administrator", SlapdServer::AdminDn, SlapdServer::AdminPassword, true, ""},
        {"person with own password", "cn=alice," + Suffix, "alice-pass-3", true, ""},
        {"wrong password", SlapdServer::AdminDn, "wrong-pass-1", false, "Invalid credentials"},
        {"unknown login", "cn=nobody," + Suffix, "some-pass-2", false, "Invalid credentials"},
        {"login without a password", SlapdServer::AdminDn, "", false, "No password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_access.login = c.login;
        m_access.password = c.password;
        std::vector<std::string> lines;
        std::string error;
        EXPECT_EQ(Search(ComputerFilter, {"cn"}, false, lines, error), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(lines.size(), 3u);
            continue;
        }
        EXPECT_TRUE(lines.empty());
        EXPECT_NE(error.find(c.errorPart), std::string::npos) << error;
        EXPECT_NE(error.find(c.login), std::string::npos) << error;
        // An empty password is not looked for: find of an empty text always returns 0, so the
        // check could never pass.
        if (!c.password.empty()) {
            EXPECT_EQ(error.find(c.password), std::string::npos) << error;
        }
    }
}

TEST_F(DirectorySearchTest, DirectoryThatRefusesAnonymousUse) {
    SlapdServer::Options options;
    options.refuseAnonymous = true;
    StartSmallDirectory(options);
    if (IsSkipped())
        return;
    std::vector<std::string> lines;
    std::string error;
    EXPECT_FALSE(Search(ComputerFilter, {"cn"}, false, lines, error));
    EXPECT_NE(error.find("The directory search failed"), std::string::npos) << error;
    EXPECT_TRUE(lines.empty());
    // The enumerators find nothing and say why.
    int found = 0;
    EnumDirectoryComputers(
        m_access, Root(), nullptr,
        [&](const std::string&, const std::string&) { return ++found > 0; }, &error);
    EXPECT_EQ(found, 0);
    EXPECT_FALSE(error.empty());
    // With a login it works.
    m_access.login = SlapdServer::AdminDn;
    m_access.password = SlapdServer::AdminPassword;
    lines.clear();
    EXPECT_TRUE(Search(ComputerFilter, {"cn"}, false, lines, error)) << error;
    EXPECT_EQ(lines.size(), 3u);
}

TEST_F(DirectorySearchTest, PasswordIsNotSentInTheClearToAnotherMachine) {
    StartSmallDirectory();
    if (IsSkipped())
        return;
    // The server on loopback stands in for one on another machine; it offers
    // no TLS, so StartTLS fails and the password must stay here.
    m_access.isLocalHost = [](const std::string&) { return false; };
    m_access.login = SlapdServer::AdminDn;
    m_access.password = SlapdServer::AdminPassword;
    std::vector<std::string> lines;
    std::string error;
    EXPECT_FALSE(Search(ComputerFilter, {"cn"}, false, lines, error));
    EXPECT_NE(error.find("not sent"), std::string::npos) << error;
    EXPECT_NE(error.find("StartTLS"), std::string::npos) << error;
    EXPECT_EQ(error.find(SlapdServer::AdminPassword), std::string::npos) << error;
    // The server saw the StartTLS request but never a bind.
    EXPECT_NE(m_server.Log().find("EXT oid=1.3.6.1.4.1.1466.20037"), std::string::npos);
    EXPECT_EQ(m_server.Log().find("BIND dn="), std::string::npos) << m_server.Log();

    // Without StartTLS the refusal comes before any connection.
    m_access.startTls = false;
    // With StartTLS off there is no way to protect the password, so the search must be refused
    // before any connection is made to this address.
    m_access.server = "192.0.2.1:389";
    error.clear();
    EXPECT_FALSE(
        DirectorySearch(m_access, "LDAP://" + Suffix, ComputerFilter, {"cn"}, lines, false, error));
    EXPECT_NE(error.find("not sent"), std::string::npos) << error;

    // Anonymous searches of such a server still go ahead in the clear.
    m_access = DirectoryAccess{};
    m_access.server = m_server.Server();
    m_access.isLocalHost = [](const std::string&) { return false; };
    EXPECT_TRUE(Search(ComputerFilter, {"cn"}, false, lines, error)) << error;
    EXPECT_EQ(lines.size(), 3u);
}

TEST_F(DirectorySearchTest, PasswordGoesOverStartTlsWithACheckedCertificate) {
    SlapdServer::Options options;
    options.tls = true;
    StartSmallDirectory(options);
    if (IsSkipped())
        return;
    m_access.isLocalHost = [](const std::string&) { return false; };
    m_access.login = SlapdServer::AdminDn;
    m_access.password = SlapdServer::AdminPassword;
    struct Case {
        const char* what;
        std::string caFile;
        bool ok;
    };
    // Without a CA file the certificate cannot be checked, and the password is held back.
    const Case cases[] = {
        {"certificate of a trusted authority", m_server.CaFile(), true},
        // An unchecked certificate protects nothing: the password stays.
        {"certificate of an unknown authority", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_access.tlsCaFile = c.caFile;
        std::vector<std::string> lines;
        std::string error;
        EXPECT_EQ(Search(ComputerFilter, {"cn"}, false, lines, error), c.ok) << error;
        if (c.ok)
            EXPECT_EQ(lines.size(), 3u);
        else
            EXPECT_NE(error.find("not sent"), std::string::npos) << error;
    }
    // One bind only: the one over TLS.
    const std::string log = m_server.Log();
    // Exactly one such bind line is expected: the case with the unknown authority must never bind.
    const std::string bind = "BIND dn=\"" + std::string(SlapdServer::AdminDn) + "\" method=128";
    const std::size_t first = log.find(bind);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(bind, first + 1), std::string::npos) << log;
    // …and it came over a protected connection (a security strength above 0).
    const std::string strength = "mech=SIMPLE bind_ssf=0 ssf=";
    const std::size_t at = log.find(strength);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.substr(at + strength.size(), 2), "0 ") << log;
}

TEST_F(DirectorySearchTest, LoopbackIsThisMachine) {
    DirectoryAccess access;
    for (const char* host : {"127.0.0.1", "127.3.4.5", "localhost", "::1"})
        EXPECT_TRUE(IsLocalDirectoryHost(access, host)) << host;
    for (const char* host : {"192.0.2.1", "10.0.0.1", "0.0.0.0"})
        EXPECT_FALSE(IsLocalDirectoryHost(access, host)) << host;
}

TEST_F(DirectorySearchTest, ReferralsAreNotFollowed) {
    StartSmallDirectory();
    if (IsSkipped())
        return;
    // The whole base is a referral: a clear error, no hang.
    std::vector<std::string> lines;
    std::string error;
    // The base named here is itself the referral entry.
    EXPECT_FALSE(DirectorySearch(m_access, m_server.Uri() + "/ou=far," + Suffix, ComputerFilter,
                                 {"cn"}, lines, false, error));
    EXPECT_NE(error.find("referrals are not followed"), std::string::npos) << error;
    EXPECT_NE(error.find("ou=far"), std::string::npos) << error;
    // A referral inside the tree is left alone; the rest is found.
    lines.clear();
    EXPECT_TRUE(Search(ComputerFilter, {"cn"}, false, lines, error)) << error;
    EXPECT_EQ(lines.size(), 3u);
}

TEST_F(DirectorySearchTest, ReferralLoopBetweenTwoPlacesDoesNotHang) {
    const std::string missing = SlapdServer::Missing();
    if (!missing.empty())
        GTEST_SKIP() << "needs slapd: " << missing;
    // Two referrals that point at each other on this very server.
    std::uint16_t port = 0;
    std::string error;
    // Builds two referral entries that point at each other, plus one computer outside them.
    const auto entries = [&](std::uint16_t p) {
        std::string text;
        for (const char* name : {"a", "b"}) {
            const char* other = name[0] == 'a' ? "b" : "a";
            text += "dn: ou=" + std::string(name) + "," + Suffix +
                    "\nobjectClass: referral\nobjectClass: extensibleObject\nou: " + name +
                    "\nref: ldap://127.0.0.1:" + std::to_string(p) + "/ou=" + other + "," + Suffix +
                    "\n\n";
        }
        return text + Computer("pc9", "pc9.horalis.test");
    };
    // A free port chosen beforehand; the server may run elsewhere, and the referrals are never
    // followed anyway.
    port = test::FreeTcpPort();
    ASSERT_TRUE(m_server.Start(entries(port), {}, error)) << error;
    m_access.server = m_server.Server();
    std::vector<std::string> lines;
    EXPECT_FALSE(DirectorySearch(m_access, m_server.Uri() + "/ou=a," + Suffix, ComputerFilter,
                                 {"dNSHostName"}, lines, false, error));
    EXPECT_NE(error.find("referrals are not followed"), std::string::npos) << error;
    lines.clear();
    EXPECT_TRUE(Search(ComputerFilter, {"dNSHostName"}, false, lines, error)) << error;
    EXPECT_EQ(lines, std::vector<std::string>{"dNSHostName: pc9.horalis.test"});
}

TEST_F(DirectorySearchTest, PathWithoutAnyServerIsAClearError) {
    // A default access names no server, and the path names none either.
    DirectoryAccess access;
    std::vector<std::string> lines;
    std::string error;
    EXPECT_FALSE(
        DirectorySearch(access, "LDAP://" + Suffix, ComputerFilter, {"cn"}, lines, false, error));
    EXPECT_NE(error.find("No directory server"), std::string::npos) << error;
    // The filter lacks the surrounding parentheses, and the error must name the filter.
    EXPECT_FALSE(DirectorySearch(access, "ldap://127.0.0.1:1/" + Suffix, "objectClass=*", {"cn"},
                                 lines, false, error));
    EXPECT_NE(error.find("filter"), std::string::npos) << error;
    // An attribute with a comma in it is refused, and the error must name the attribute.
    EXPECT_FALSE(DirectorySearch(access, "ldap://127.0.0.1:1/" + Suffix, ComputerFilter, {"cn,dn"},
                                 lines, false, error));
    EXPECT_NE(error.find("attribute"), std::string::npos) << error;
}

TEST_F(DirectorySearchTest, SaslExternalOverTheLocalSocket) {
    SlapdServer::Options options;
    options.localSocket = true;
    StartSmallDirectory(options);
    if (IsSkipped())
        return;
    m_access.saslExternal = true;
    struct Case {
        const char* what;
        std::string path;
        bool ok;
    };
    const Case cases[] = {
        // The socket's peer (this process) is the identity.
        {"local socket", m_server.SocketUri() + "/" + Suffix, true},
        // Over TCP without TLS there is no identity to take.
        {"TCP", Root(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> lines;
        std::string error;
        EXPECT_EQ(DirectorySearch(m_access, c.path, ComputerFilter, {"cn"}, lines, false, error),
                  c.ok)
            << error;
        if (c.ok)
            EXPECT_EQ(lines.size(), 3u);
        else
            EXPECT_NE(error.find("SASL EXTERNAL"), std::string::npos) << error;
    }
    // Both lines must appear in the server log: a bind with an empty DN and method=163, and a
    // bound identity DN beginning with gidNumber=, taken from the socket's peer.
    EXPECT_NE(m_server.Log().find("BIND dn=\"\" method=163"), std::string::npos);
    EXPECT_NE(m_server.Log().find("dn=\"gidNumber="), std::string::npos) << m_server.Log();
}

// A server on loopback that answers the first request of each connection
// with `answer` (nothing when empty), and then keeps silent.
class FakeDirectoryServer {
public:
    // Bound to port 0 on loopback, so the kernel picks the port that Port() reports.
    explicit FakeDirectoryServer(std::string answer) : m_answer(std::move(answer)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::listen(m_listener, 4);
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeDirectoryServer() {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
        for (int fd : m_clients)
            ::close(fd);
    }
    std::uint16_t Port() const { return m_port; }

private:
    // Reads once per connection, up to 512 bytes. It answers that first read, then goes back to
    // accepting without ever closing the connection.
    void Serve() {
        while (!m_stop) {
            const int client = ::accept(m_listener, nullptr, nullptr);
            if (client < 0)
                return;
            // Kept open until the destructor, so the client meets silence rather than a closed
            // connection.
            m_clients.push_back(client);
            char request[512];
            if (::recv(client, request, sizeof request, 0) <= 0)
                continue;
            if (!m_answer.empty())
                ::send(client, m_answer.data(), m_answer.size(), MSG_NOSIGNAL);
        }
    }

    std::string m_answer;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::vector<int> m_clients; // owned by the serving thread until it ends
    std::thread m_thread;
};

TEST_F(DirectorySearchTest, AnnouncedMessageSizeIsNotTrusted) {
    // SEQUENCE with four length bytes: 0x7FFFFFF0; then the message id.
    FakeDirectoryServer server(Bytes({0x30, 0x84, 0x7F, 0xFF, 0xFF, 0xF0, 0x02, 0x01, 0x01}));
    m_access.server = "127.0.0.1:" + std::to_string(server.Port());
    // Waiting would be the other way to fail: make it long, so a time-out
    // cannot pass for the size check.
    m_access.pageTimeLimit = std::chrono::seconds(120);
    m_access.networkTimeout = std::chrono::seconds(60);
    std::vector<std::string> lines;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(
        DirectorySearch(m_access, "LDAP://" + Suffix, ComputerFilter, {"cn"}, lines, false, error));
    EXPECT_FALSE(error.empty());
    // The failure must come from the size check, not from a time-out, and well before the
    // 60-second network time-out.
    EXPECT_EQ(error.find("Timed out"), std::string::npos) << error;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << error;
}

TEST_F(DirectorySearchTest, ServerThatNeverAnswersIsGivenUp) {
    FakeDirectoryServer server("");
    m_access.server = "127.0.0.1:" + std::to_string(server.Port());
    m_access.pageTimeLimit = std::chrono::seconds(1);
    m_access.networkTimeout = std::chrono::seconds(1);
    std::vector<std::string> lines;
    std::string error;
    EXPECT_FALSE(
        DirectorySearch(m_access, "LDAP://" + Suffix, ComputerFilter, {"cn"}, lines, false, error));
    EXPECT_NE(error.find("Timed out"), std::string::npos) << error;
    // A silent server also leaves no default naming context.
    EXPECT_EQ(DefaultNamingContext(m_access), "");
}

// One search result entry of message 1 in BER (all parts short): dn and one
// attribute with one value.
std::string BerEntry(const std::string& dn, const std::string& type, const std::string& value) {
    // One tag byte, then a one-byte length, then the content; so each part's content must stay
    // under 128 bytes. For example, part(0x04, "cn") gives 04 02 'c' 'n'.
    const auto part = [](int tag, const std::string& content) {
        return std::string(1, static_cast<char>(tag)) +
               std::string(1, static_cast<char>(content.size())) + content;
    };
    const std::string attribute = part(0x30, part(0x04, type) + part(0x31, part(0x04, value)));
    const std::string entry = part(0x64, part(0x04, dn) + part(0x30, attribute));
    // The message id, integer 1, comes before the entry inside the outer sequence.
    return part(0x30, part(0x02, "\x01") + entry);
}

TEST_F(DirectorySearchTest, ServerThatFloodsOnePageMeetsTheResultLimit) {
    // A thousand entries in answer to a page of 100, and no end of the page.
    std::string flood;
    // All 1000 entries are sent as the single answer to the first request.
    for (int i = 0; i < 1000; ++i)
        flood += BerEntry("cn=pc" + std::to_string(i) + ",dc=x", "dNSHostName",
                          "pc" + std::to_string(i) + ".test");
    FakeDirectoryServer server(flood);
    m_access.server = "127.0.0.1:" + std::to_string(server.Port());
    m_access.startTls = false; // so the search is message 1
    m_access.resultLimit = 50;
    // Long time limits, so that only the result limit can end it soon.
    m_access.pageTimeLimit = std::chrono::seconds(120);
    m_access.networkTimeout = std::chrono::seconds(60);
    std::vector<std::string> lines;
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(DirectorySearch(m_access, "LDAP://dc=x", ComputerFilter, {"dNSHostName"}, lines,
                                 false, error));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << error;
    EXPECT_NE(error.find("more than 50 entries"), std::string::npos) << error;
    // Exactly the first 50 entries are kept, in the order sent, and the search still fails.
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines.front(), "dNSHostName: pc0.test");
    EXPECT_EQ(lines.back(), "dNSHostName: pc49.test");
}

// Many entries: every one found once, a page of 100 at a time.
class ManyEntriesTest : public DirectorySearchTest {
protected:
    void StartWith(int people, int computers) {
        std::string entries;
        for (int i = 0; i < people; ++i)
            entries += Person("person" + std::to_string(i), "login" + std::to_string(i),
                              "Person " + std::to_string(i));
        for (int i = 0; i < computers; ++i)
            entries += Computer("pc" + std::to_string(i), "pc" + std::to_string(i) + ".test");
        StartServer(entries);
    }
    // Each page is one search request on the suffix, so the number of such lines in the log counts
    // pages.
    int SearchRequests() const {
        const std::string log = m_server.Log();
        const std::string mark = "SRCH base=\"" + Suffix + "\"";
        int count = 0;
        for (std::size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
            ++count;
        return count;
    }
};

TEST_F(ManyEntriesTest, EveryEntryOnceInPagesOfOneHundred) {
    StartWith(260, 3);
    if (IsSkipped())
        return;
    std::set<std::string> logins;
    std::size_t reports = 0;
    EnumDirectoryUsers(m_access, Root(), nullptr,
                       [&](const std::string& login, const std::string& shown) {
                           // The login is "login" plus the number, so substr(5) leaves the number;
                           // "login7" must be shown as "Person 7".
                           EXPECT_EQ(shown, "Person " + login.substr(5));
                           logins.insert(login);
                           ++reports;
                           return true;
                       });
    EXPECT_EQ(reports, 260u);
    EXPECT_EQ(logins.size(), 260u);
    // The three computers do not match the user filter, so only 260 people are paged.
    EXPECT_EQ(SearchRequests(), 3); // 100 + 100 + 60
}

TEST_F(ManyEntriesTest, TenThousandEntriesAndAResultLimit) {
    StartWith(0, 10000);
    if (IsSkipped())
        return;
    std::vector<std::string> lines;
    std::string error;
    ASSERT_TRUE(Search(ComputerFilter, {"dNSHostName"}, false, lines, error)) << error;
    EXPECT_EQ(lines.size(), 10000u);
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 10000u);
    // 10000 entries at 100 per page give 100 search requests.
    EXPECT_EQ(SearchRequests(), 100);

    m_access.resultLimit = 2500;
    lines.clear();
    EXPECT_FALSE(Search(ComputerFilter, {"dNSHostName"}, false, lines, error));
    EXPECT_NE(error.find("more than 2500 entries"), std::string::npos) << error;
    EXPECT_NE(error.find("result limit"), std::string::npos) << error;
    EXPECT_EQ(lines.size(), 2500u);
    // The search stopped there rather than reading on.
    EXPECT_LE(SearchRequests(), 100 + 26);
}

} // namespace
} // namespace horalis
