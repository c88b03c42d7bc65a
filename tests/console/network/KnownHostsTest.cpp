// The console's own records for SSH: known host keys and its key pair.
#include "console/network/KnownHosts.h"
#include "console/network/ConsoleKeyPair.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace horalis {
namespace {

namespace fs = std::filesystem;
// Expected permission bits, masked with perms::all, for the known-hosts file and both key files:
// read and write for the owner, nothing for anyone else.
constexpr auto OwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

TEST(KnownHostsTest, KeysAreRecordedOnFirstContactAndAChangeIsSeen) {
    test::TempFolder temp("horalis-known-hosts");
    TKnownHosts hosts(temp.File("data/ssh_known_hosts"));
    using V = TKnownHosts::Verdict;
    struct Step {
        const char* host;
        const char* type;
        const char* key;
        V before;
        bool record;
    };
    const Step steps[] = {
        {"10.0.0.2", "ssh-ed25519", "AAAAkeyA", V::New, true},
        {"10.0.0.2", "ssh-ed25519", "AAAAkeyA", V::Known, true},
        {"10.0.0.2", "ssh-ed25519", "AAAAkeyB", V::Changed, false},
        {"10.0.0.2", "ssh-rsa", "AAAAkeyA", V::Changed, false},
        {"[10.0.0.2]:2222", "ssh-ed25519", "AAAAkeyB", V::New, true},
        {"pc-b", "ssh-ed25519", "AAAAkeyC", V::New, true},
        {"10.0.0.2", "ssh-ed25519", "AAAAkeyA", V::Known, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.host) + " " + step.key);
        EXPECT_EQ(hosts.Check(step.host, step.type, step.key), step.before);
        std::string error;
        EXPECT_EQ(hosts.Record(step.host, step.type, step.key, &error), step.record) << error;
    }
    EXPECT_EQ(fs::status(hosts.FileName()).permissions() & fs::perms::all, OwnerOnly);
    // A second instance reads the same record; a forgotten host is new again.
    TKnownHosts again(hosts.FileName());
    EXPECT_EQ(again.Check("pc-b", "ssh-ed25519", "AAAAkeyC"), V::Known);
    EXPECT_TRUE(again.Forget("10.0.0.2", nullptr));
    EXPECT_EQ(again.Check("10.0.0.2", "ssh-ed25519", "AAAAkeyB"), V::New);
    EXPECT_EQ(again.Check("pc-b", "ssh-ed25519", "AAAAkeyC"), V::Known);
    // Words with blanks would break the lines: refused.
    EXPECT_FALSE(again.Record("pc c", "ssh-ed25519", "AAAA", nullptr));
    EXPECT_FALSE(again.Record("pc-c", "ssh-ed25519", "AA\nAA", nullptr));
}

TEST(ConsoleKeyPairTest, CreatedOnceOwnerOnlyAndLoadedAgain) {
    test::TempFolder temp("horalis-key-pair");
    std::string line;
    {
        // The first instance creates the pair in the data folder. The second, built on the same
        // folder after the first is gone, must load that pair rather than make a new one.
        TConsoleKeyPair pair(temp.File("data"));
        std::string error;
        ASSERT_TRUE(pair.Ensure(&error)) << error;
        ASSERT_NE(pair.PrivateKey(), nullptr);
        line = pair.PublicKeyLine();
        // rfind at position 0 can only match at the start, so this checks that the public line
        // begins with the ed25519 key type.
        EXPECT_EQ(line.rfind("ssh-ed25519 ", 0), 0u) << line;
        for (const auto& file : {pair.PrivateKeyFile(), pair.PublicKeyFile()})
            EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, OwnerOnly) << file;
        EXPECT_EQ(test::ReadTextFile(pair.PublicKeyFile()), line + "\n");
    }
    TConsoleKeyPair again(temp.File("data"));
    ASSERT_TRUE(again.Ensure(nullptr));
    EXPECT_EQ(again.PublicKeyLine(), line) << "a second start must not make a new pair";
}

} // namespace
} // namespace horalis
