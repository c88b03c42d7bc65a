// The console's secrets: session texts and password hashes.
#include "console/data/Secrets.h"

#include <gtest/gtest.h>

#include <cctype>

namespace horalis {
namespace {

// Two texts from separate calls must differ, and each character of the first must be a hex digit.
TEST(SecretsTest, SessionTextsAreFortyHexDigitsAndNeverRepeat) {
    const std::string first = NewSessionText();
    const std::string second = NewSessionText();
    ASSERT_EQ(first.size(), 40u);
    for (char c : first)
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << first;
    EXPECT_NE(first, second);
}

TEST(SecretsTest, APasswordHashIsSaltedSelfDescribingAndFitsTheColumn) {
    const std::string hash = HashPassword("Geheim 1");
    // The text holds algorithm, rounds, salt and hash, separated by '$'. Its length is 21 for
    // "pbkdf2-sha256$600000$", 22 for the salt, 1 for '$' and 43 for the hash, which makes 87,
    // within the 100 the column holds.
    EXPECT_EQ(hash.rfind("pbkdf2-sha256$600000$", 0), 0u) << hash;
    EXPECT_EQ(hash.size(), 87u);
    EXPECT_LE(hash.size(), 100u);
    EXPECT_EQ(hash.find("Geheim"), std::string::npos);
    EXPECT_TRUE(IsPasswordHash(hash));
    EXPECT_TRUE(PasswordMatches("Geheim 1", hash));
    EXPECT_FALSE(PasswordMatches("geheim 1", hash));
    EXPECT_FALSE(PasswordMatches("Geheim 1 ", hash));
    EXPECT_FALSE(PasswordMatches("", hash));
    const std::string again = HashPassword("Geheim 1");
    EXPECT_NE(again, hash) << "each hash has its own salt";
    EXPECT_TRUE(PasswordMatches("Geheim 1", again));
}

TEST(SecretsTest, TextsThatAreNotWellFormedHashesAreRefused) {
    const std::string good = HashPassword("x");
    // The first '$' sits at index 13, so searching from 14 finds the one before the salt. The salt
    // is the 22 characters after it, and the hash is everything after the last '$'.
    const auto salt = good.substr(good.find('$', 14) + 1, 22);
    const auto hash = good.substr(good.rfind('$') + 1);
    ASSERT_EQ(hash.size(), 43u);
    // Each text differs from a good hash in one way, and both the format check and the match must
    // refuse it.
    const std::string bad[] = {
        "",
        "0C95D13CF0E7BED3FD73", // enciphered by an older console
        "pbkdf2-sha1$600000$" + salt + "$" + hash,
        "pbkdf2-sha256$9999$" + salt + "$" + hash,     // too few rounds
        "pbkdf2-sha256$10000001$" + salt + "$" + hash, // too many
        "pbkdf2-sha256$0600000$" + salt + "$" + hash,
        "pbkdf2-sha256$-600000$" + salt + "$" + hash,
        "pbkdf2-sha256$600000$" + salt.substr(1) + "$" + hash,
        "pbkdf2-sha256$600000$" + salt + "$" + hash + "A",
        "pbkdf2-sha256$600000$" + salt + "$" + hash.substr(0, 42) + "B", // bits after the end
        "pbkdf2-sha256$600000$" + salt + "$" + hash.substr(0, 42) + "*",
        "pbkdf2-sha256$600000$" + salt + "$" + hash + "$",
        "pbkdf2-sha256$600000$" + salt + hash,
    };
    for (const auto& text : bad) {
        EXPECT_FALSE(IsPasswordHash(text)) << text;
        EXPECT_FALSE(PasswordMatches("x", text)) << text;
    }
}

} // namespace
} // namespace horalis
