/*
 * Table-driven tests for turning directory attribute values into display text and for splitting
 * directory paths into server and base. Bytes builds raw binary values. LocalText works out
 * expected local times on its own through the C library, so the time cases do not lean on the code
 * under test. SidToText, DirectoryValueText and its length cut, IsLargeIntegerTimeAttribute,
 * ParseDirectoryPath and IsDirectoryPath are each checked against fixed expectations. Every case
 * carries a label that SCOPED_TRACE attaches to any failure.
 */
#include "console/network/DirectoryValues.h"
#include "console/network/DirectoryPath.h"

#include "platform/SystemClock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace horalis {
namespace {

// Narrows each int to char, so values 0 to 255 become raw bytes, including zero bytes that a
// string literal would stop at.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int value : values)
        bytes.push_back(static_cast<char>(value));
    return bytes;
}

// Local "YYYY-MM-DD hh:mm:ss" of a Unix time, worked out here on its own.
std::string LocalText(std::time_t when) {
    std::tm local{};
    // localtime_r applies the machine's time zone, so the expected texts follow whatever zone the
    // tests run in.
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// One binary SID shared by the SID test and the objectSid cases below; both expect the same text
// from it.
const std::string DomainUserSid =
    Bytes({1,    5,    0,    0,    0,    0,    0,    5,    21,   0,    0,    0,    0xDC, 0xF4,
           0xDC, 0x3B, 0x83, 0x3D, 0x2B, 0x46, 0x82, 0x8B, 0xA6, 0x28, 0xE9, 0x03, 0,    0});

TEST(DirectoryValuesTest, SidTexts) {
    struct Case {
        const char* what;
        std::string sid;
        std::string text;
    };
    // An empty expected text marks bytes that SidToText must reject: a wrong revision, a
    // sub-authority count that disagrees with the length, more than 15 sub-authorities, too few
    // bytes or none at all.
    const Case cases[] = {
        {"domain account", DomainUserSid, "S-1-5-21-1004336348-1177238915-682003330-1001"},
        {"well-known, no sub-authority", Bytes({1, 0, 0, 0, 0, 0, 0, 1}), "S-1-1"},
        {"everyone", Bytes({1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}), "S-1-1-0"},
        {"large authority in hex", Bytes({1, 1, 0x12, 0x34, 0, 0, 0, 9, 7, 0, 0, 0}),
         "S-1-0x123400000009-7"},
        {"largest sub-authority", Bytes({1, 1, 0, 0, 0, 0, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF}),
         "S-1-5-4294967295"},
        {"wrong revision", Bytes({2, 0, 0, 0, 0, 0, 0, 1}), ""},
        {"count beyond the bytes", Bytes({1, 2, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0}), ""},
        {"bytes beyond the count", Bytes({1, 0, 0, 0, 0, 0, 0, 5, 21, 0, 0, 0}), ""},
        {"more than 15 sub-authorities", Bytes({1, 16, 0, 0, 0, 0, 0, 5}) + std::string(64, 'x'),
         ""},
        {"too short", Bytes({1, 0, 0}), ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        // Tags any failure in this pass with the case label, since the loop would otherwise report
        // identical lines.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SidToText(c.sid), c.text);
    }
}

TEST(DirectoryValuesTest, ValueTextsByAttribute) {
    // Sixteen bytes; the expected text shows the first three groups byte-reversed and the last two
    // in stored order.
    const std::string guid = Bytes({0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09,
                                    0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0xAF});
    // 2019-04-17 18:40:00 UTC as a file time, and one second past the epoch.
    const std::time_t april2019 = 1555526400;
    struct Case {
        const char* what;
        std::string attribute;
        std::string value;
        std::string text;
    };
    // File times count 100-nanosecond ticks from 1601: 132000000000000000 / 10^7 = 13200000000 s,
    // and subtracting the 11644473600 s up to 1970 gives 1555526400, the april2019 value.
    // Attribute names match in any case, but TRUE and FALSE only in upper case. A time outside any
    // calendar shows as $hex with the decimal after it, a non-number stays as given, and broken
    // UTF-8 or control characters turn into lower-case hex.
    const Case cases[] = {
        {"SID", "objectSid", DomainUserSid, "S-1-5-21-1004336348-1177238915-682003330-1001"},
        {"SID, name in other case", "OBJECTSID", DomainUserSid,
         "S-1-5-21-1004336348-1177238915-682003330-1001"},
        {"broken SID as hex", "objectSid", Bytes({2, 0, 0xAB}), "0200ab"},
        {"GUID in the directory's byte order", "objectGUID", guid,
         "{03020100-0504-0706-0809-0A0B0C0D0EAF}"},
        {"GUID of the wrong length as hex", "objectGUID", Bytes({0xDE, 0xAD}), "dead"},
        {"zero time", "pwdLastSet", "0", "No Value"},
        {"never expires", "accountExpires", "9223372036854775807", "Never Expires"},
        {"never expires, unsigned all ones", "accountExpires", "18446744073709551615",
         "Never Expires"},
        {"low 32 bits all ones", "lockoutTime", "8589934591", "Never Expires"},
        {"file time", "lastLogon", "132000000000000000", LocalText(april2019)},
        {"file time of the Unix epoch plus one second", "badPasswordTime", "116444736010000000",
         LocalText(1)},
        {"last logoff", "lastLogoff", "132000000000000000", LocalText(april2019)},
        {"time beyond any calendar", "pwdLastSet", "9000000000000000000",
         "$7ce66c50e2840000 (9000000000000000000)"},
        {"negative time", "pwdLastSet", "-5", "$fffffffffffffffb (-5)"},
        {"time attribute that is no number", "pwdLastSet", "soon", "soon"},
        {"same number elsewhere is the string", "uSNChanged", "132000000000000000",
         "132000000000000000"},
        {"binary as lower-case hex", "logonHours", Bytes({0x00, 0xFF, 0x7F, 0x10}), "00ff7f10"},
        {"broken UTF-8 as hex", "description", Bytes({'a', 0xC3}), "61c3"},
        {"control character as hex", "description", Bytes({'a', '\n', 'b'}), "610a62"},
        {"boolean true", "isCriticalSystemObject", "TRUE", "True"},
        {"boolean false", "isCriticalSystemObject", "FALSE", "False"},
        {"other case is a string", "description", "true", "true"},
        {"string", "cn", "Zo\xC3\xAB", "Zo\xC3\xAB"},
        {"integer", "userAccountControl", "512", "512"},
        {"empty", "description", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DirectoryValueText(c.attribute, c.value), c.text);
    }
}

TEST(DirectoryValuesTest, LongValuesAreCut) {
    const std::string longText(MaxValueBytes + 10, 'a');
    EXPECT_EQ(DirectoryValueText("description", longText), std::string(MaxValueBytes, 'a'));
    // A cut never splits a character: 'a' then two-byte characters.
    const std::string accents = "a" + [] {
        std::string text;
        for (std::size_t i = 0; i < MaxValueBytes; ++i)
            text += "\xC3\xA9";
        return text;
    }();
    const std::string cut = DirectoryValueText("description", accents);
    // The cut keeps 'a' and only the whole pairs that fit. For an even limit, say 8, that is 'a'
    // plus 3 pairs = 7 bytes, hence MaxValueBytes - 1.
    EXPECT_EQ(cut.size(), MaxValueBytes - 1);
    // The last two bytes must form a whole character, not end on a lone lead byte.
    EXPECT_EQ(cut.substr(cut.size() - 2), "\xC3\xA9");
    const std::string binary(MaxValueBytes * 4, '\x01');
    // As hex these bytes would become 8*MaxValueBytes characters; the limit is applied to the
    // produced text.
    EXPECT_EQ(DirectoryValueText("logonHours", binary).size(), MaxValueBytes);
}

TEST(DirectoryValuesTest, TimeAttributeNames) {
    for (const char* name : {"accountExpires", "badPasswordTime", "lastLogon", "lastLogoff",
                             "lockoutTime", "PWDLASTSET"})
        EXPECT_TRUE(IsLargeIntegerTimeAttribute(name)) << name;
    // Only listed names count: a longer name, a prefix, the empty name and another date attribute
    // are all rejected.
    for (const char* name : {"lastLogonTimestamp2", "whenCreated", "", "pwdLastSe"})
        EXPECT_FALSE(IsLargeIntegerTimeAttribute(name)) << name;
}

TEST(DirectoryPathTest, PathForms) {
    struct Case {
        const char* what;
        std::string path;
        std::string defaultServer;
        bool ok;
        std::string uri;
        std::string host;
        std::string base;
    };
    // Paths without a server part take it from defaultServer, which may carry its own scheme and
    // port. The scheme comes out lower-case, the host loses brackets and port, and the base is
    // percent-decoded.
    const Case cases[] = {
        {"server and port", "ldap://dc1.example.test:3389/DC=example,DC=test", "", true,
         "ldap://dc1.example.test:3389", "dc1.example.test", "DC=example,DC=test"},
        {"upper-case scheme", "LDAP://dc1/DC=example,DC=test", "", true, "ldap://dc1", "dc1",
         "DC=example,DC=test"},
        {"base only, server from the settings", "LDAP://DC=example,DC=test", "127.0.0.1:3890", true,
         "ldap://127.0.0.1:3890", "127.0.0.1", "DC=example,DC=test"},
        {"base with a slash in a value", "LDAP://CN=a/b,DC=test", "srv", true, "ldap://srv", "srv",
         "CN=a/b,DC=test"},
        {"settings server given as an address", "LDAP://DC=x", "ldaps://srv:636", true,
         "ldaps://srv:636", "srv", "DC=x"},
        {"escaped base", "ldap://srv/OU=My%20Users,DC=x", "", true, "ldap://srv", "srv",
         "OU=My Users,DC=x"},
        {"server without base", "ldap://srv", "", true, "ldap://srv", "srv", ""},
        {"nothing after the scheme", "LDAP://", "srv", true, "ldap://srv", "srv", ""},
        {"IPv6 server", "ldap://[::1]:389/DC=x", "", true, "ldap://[::1]:389", "::1", "DC=x"},
        {"ldaps", "LDAPS://srv/DC=x", "", true, "ldaps://srv", "srv", "DC=x"},
        {"no server anywhere", "LDAP://DC=x", "", false, "", "", ""},
        {"not a directory path", "DC=x", "srv", false, "", "", ""},
        {"other scheme", "http://srv/DC=x", "srv", false, "", "", ""},
        {"bad port", "ldap://srv:99999/DC=x", "", false, "", "", ""},
        {"junk in the host", "ldap://srv?x/DC=x", "", false, "", "", ""},
        {"user part in the host", "ldap://a@srv/DC=x", "", false, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DirectoryPath path;
        std::string error;
        // ASSERT ends the test at the first wrong verdict, because the fields checked below mean
        // nothing then; the error text is printed to explain it.
        ASSERT_EQ(ParseDirectoryPath(c.path, c.defaultServer, path, error), c.ok) << error;
        if (!c.ok) {
            // Every rejection must come with a message.
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(path.serverUri, c.uri);
        EXPECT_EQ(path.host, c.host);
        EXPECT_EQ(path.base, c.base);
    }
}

TEST(DirectoryPathTest, DirectoryPathsOfTheRootSetting) {
    // A base with no server still counts here, unlike in ParseDirectoryPath with no default
    // server.
    EXPECT_TRUE(IsDirectoryPath("LDAP://DC=x"));
    EXPECT_TRUE(IsDirectoryPath("ldap://srv/DC=x"));
    EXPECT_FALSE(IsDirectoryPath("DC=x,DC=y"));
    EXPECT_FALSE(IsDirectoryPath(""));
}

} // namespace
} // namespace horalis
