/*
 * Tests platform::DirectoryDomain and platform::DnsDomainName. DirectoryDomain reads fixture files
 * kept under the source tree. RealmFiles points HORALIS_KRB5_CONF and HORALIS_SSSD_CONF at one
 * fixture pair for as long as it lives, then removes both variables.
 */
#include "platform/linux/DirectoryRealm.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace horalis {
namespace {

const std::string Fixtures = std::string(HORALIS_SOURCE_DIR) + "/tests/clockcheck/fixtures/";

// Points the realm files at fixtures for one test.
class RealmFiles {
public:
    // The overwrite flag of 1 replaces any value left by an earlier case or by the caller's
    // environment.
    RealmFiles(const std::string& krb5, const std::string& sssd) {
        setenv("HORALIS_KRB5_CONF", (Fixtures + krb5).c_str(), 1);
        setenv("HORALIS_SSSD_CONF", (Fixtures + sssd).c_str(), 1);
    }
    ~RealmFiles() {
        unsetenv("HORALIS_KRB5_CONF");
        unsetenv("HORALIS_SSSD_CONF");
    }
    // Not copyable, so only one destructor unsets the variables.
    RealmFiles(const RealmFiles&) = delete;
    RealmFiles& operator=(const RealmFiles&) = delete;
};

TEST(DirectoryRealmTest, DomainComesFromTheKerberosRealmElseFromSssd) {
    struct Case {
        std::string krb5;
        std::string sssd;
        std::string domain;
    };
    // A default_realm in krb5 takes precedence. With no realm, a missing file or a bad realm, the
    // domain comes from sssd, either from its realm or from its name. With neither source the
    // result is "".
    const Case cases[] = {
        // Only [libdefaults]' own default_realm counts, not one nested in braces.
        {"krb5-realm.conf", "sssd-ad.conf", "corp.example.test"},
        {"krb5-no-realm.conf", "sssd-ad.conf", "ad.example.test"},
        {"missing.conf", "sssd-ad.conf", "ad.example.test"},
        {"krb5-bad-realm.conf", "sssd-realm.conf", "realm.example.test"},
        {"missing.conf", "sssd-name.conf", "named.example.test"},
        {"missing.conf", "sssd-no-domains.conf", ""},
        {"krb5-no-realm.conf", "missing.conf", ""},
        {"missing.conf", "missing.conf", ""},
    };
    for (const auto& c : cases) {
        // Built inside the loop, so each case's variables are removed at the end of its iteration.
        RealmFiles files(c.krb5, c.sssd);
        EXPECT_EQ(platform::DirectoryDomain(), c.domain) << c.krb5 << " " << c.sssd;
    }
}

TEST(DirectoryRealmTest, OnlyDnsNamesAreTakenForADomain) {
    struct Case {
        std::string name;
        std::string domain;
    };
    // Names are lowercased and trimmed, including a trailing dot. Underscores, hyphens and single
    // labels are accepted. Empty labels, spaces, slashes and backslashes are rejected. A
    // 63-character label passes and a 64-character one fails. The last name has labels of 50, 49,
    // 49, 49 and 49 characters plus "test", 255 characters in all, so only its total length can
    // reject it.
    const Case cases[] = {
        {"EXAMPLE.TEST", "example.test"},
        {" corp.example.test. ", "corp.example.test"},
        {"ad_1.example-2.test", "ad_1.example-2.test"},
        {"ldap", "ldap"},
        {"", ""},
        {".", ""},
        {"corp..example.test", ""},
        {".example.test", ""},
        {"corp example.test", ""},
        {"corp/../example.test", ""},
        {"corp\\.example.test", ""},
        {std::string(63, 'a') + ".test", std::string(63, 'a') + ".test"},
        {std::string(64, 'a') + ".test", ""},
        {std::string(250, 'a')
                 .replace(50, 1, ".")
                 .replace(100, 1, ".")
                 .replace(150, 1, ".")
                 .replace(200, 1, ".") +
             ".test",
         ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::DnsDomainName(c.name), c.domain) << c.name;
    }
}

} // namespace
} // namespace horalis
