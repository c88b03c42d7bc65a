/*
 * Pins down the text cipher: EncipherText turns bytes into upper-case hex two digits per byte
 * using Blowfish with CS3 stealing from a zero IV, DecipherText reverses it, and an empty key
 * falls back to a process-wide default set by SetSeed. Fixed vectors fix the exact output, round
 * trips cover every length up to 40 with varied keys, and other tests check the short-text
 * keystream, the block swap, refusal of bad hex, the error when no key exists, and use from
 * several threads while the default changes. SHA1Hex is checked against standard digests.
 */
#include "core/TextCipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

namespace horalis {
namespace {

using namespace std::string_literals;

// The default key is process-wide: every test starts and ends without one.
class TextCipherTest : public ::testing::Test {
protected:
    // Clearing the default before and after each test keeps a SetSeed in one test from reaching
    // another.
    void SetUp() override { SetSeed(""); }
    void TearDown() override { SetSeed(""); }
};

// A fixed plain text, key and expected upper-case hex output.
struct Vector {
    std::string plain;
    std::string key;
    std::string cipher;
};

// Fixed wire vectors: every program must produce exactly these.
const std::vector<Vector> WireVectors = {
    {"VER: 1.0.0.1", "abc", "22C2A30958384FBD8AEEA6CE"},
    {"OK", "abc", "3F95"},
    {"12345678", "k", "8FAFC565A452BCC5"},
    {"OK 1.2.3.4", "Horalis.session.proof.2026A!", "0C95D13CF0E7BED3FD73"},
    {"The quick brown fox jumps", "Horalis.console.default.key.text.2026.",
     "6451C1187B356D73641637AC41948FE2DF33CFFF1D4D7AFA56"},
    // Whole blocks, where the stealing still swaps the last two; and one
    // byte past them.
    {"0123456789ABCDEF", "abc", "C3E482126383BDEB2B0FAD4BD8359892"},
    {"0123456789ABCDEFG", "abc", "2B0FAD4BD8359892C37035D3FBF2C890C3"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "k",
     "6D643C4920DC0ACAA93E1C2EC917202BCCEE38DB1803640795317DEDA6614C53"},
};

// Lower-cases hex so the tests can show decipher accepts either case.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Every byte value occurs, NUL and the upper half included.
std::string PlainOfLength(std::size_t length) {
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += static_cast<char>((i * 37 + length * 11) & 0xFF);
    return text;
}

// Accepts only 0-9 and A-F, so lower-case output fails it.
bool IsUpperHex(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// Turns each pair of hex digits into one byte; an odd trailing digit is ignored.
std::string HexToBytes(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

} // namespace

TEST_F(TextCipherTest, WireVectorsEncipherAndDecipherExactly) {
    for (const auto& v : WireVectors) {
        SCOPED_TRACE(v.plain);
        EXPECT_EQ(EncipherText(v.plain, v.key), v.cipher);
        EXPECT_EQ(DecipherText(v.cipher, v.key), v.plain);
        // Decipher must take lower-case hex as well.
        EXPECT_EQ(DecipherText(Lower(v.cipher), v.key), v.plain);
    }
}

TEST_F(TextCipherTest, Sha1HexIsUpperCaseDigest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {std::string(1000000, 'a'), "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    // The million-byte case runs the digest over many blocks instead of one.
    for (const auto& [text, digest] : cases)
        EXPECT_EQ(SHA1Hex(text), digest) << text.substr(0, 20);
    // Bytes after a NUL count too.
    EXPECT_NE(SHA1Hex("a\0b"s), SHA1Hex("a"));
}

TEST_F(TextCipherTest, RoundTripsEveryLengthWithVariousKeys) {
    const std::vector<std::string> keys = {"abc", "k",
                                           "Schl\xC3\xBC"
                                           "ssel \xFF\x80",
                                           "a\0b"s, std::string(200, 'x')};
    for (const auto& key : keys) {
        for (std::size_t length = 0; length <= 40; ++length) {
            SCOPED_TRACE("key size " + std::to_string(key.size()) + ", length " +
                         std::to_string(length));
            const std::string plain = PlainOfLength(length);
            const std::string cipher = EncipherText(plain, key);
            // Two hex digits per byte means stealing adds no padding, even for length 0.
            EXPECT_EQ(cipher.size(), 2 * length);
            EXPECT_TRUE(IsUpperHex(cipher)) << cipher;
            if (length > 0) {
                // Comparing the decoded bytes with the plain text shows no length is passed
                // through unchanged.
                EXPECT_NE(HexToBytes(cipher), plain);
            }
            EXPECT_EQ(DecipherText(cipher, key), plain);
        }
    }
}

TEST_F(TextCipherTest, KeysDifferingOnlyAfterNulAreDifferentKeys) {
    // The key is used at its full byte length, so bytes after a NUL change the output.
    EXPECT_NE(EncipherText("same text", "a\0b"s), EncipherText("same text", "a\0c"s));
    EXPECT_NE(EncipherText("same text", "a\0b"s), EncipherText("same text", "a"));
}

// Short texts are XORed with the enciphered zero IV, which is what a single
// zero block enciphers to.
TEST_F(TextCipherTest, ShortTextsUseTheEncipheredIvAsKeyStream) {
    const std::string stream = HexToBytes(EncipherText(std::string(8, '\0'), "k"));
    // For lengths 1 to 7 the output is the plain text XORed with the first length bytes of that
    // block, so output length equals input length.
    for (std::size_t length = 1; length < 8; ++length) {
        const std::string plain = PlainOfLength(length);
        std::string expected;
        for (std::size_t i = 0; i < length; ++i)
            expected += static_cast<char>(plain[i] ^ stream[i]);
        EXPECT_EQ(HexToBytes(EncipherText(plain, "k")), expected) << length;
    }
}

// CS3 stealing: the last two blocks are always swapped, so the cipher text
// ends with the first part of the second-to-last CBC block. For two blocks
// that is the first block enciphered alone.
TEST_F(TextCipherTest, LongerTextsStealWithTheLastTwoBlocksSwapped) {
    for (std::size_t length = 9; length <= 16; ++length) {
        const std::string plain = PlainOfLength(length);
        const std::string firstBlock = HexToBytes(EncipherText(plain.substr(0, 8), "k"));
        const std::string cipher = HexToBytes(EncipherText(plain, "k"));
        // For length 12, rest is 4: the last 4 output bytes must be the first 4 bytes of the first
        // 8 bytes enciphered alone.
        const std::size_t rest = length - 8;
        EXPECT_EQ(cipher.substr(8), firstBlock.substr(0, rest)) << length;
        // The first 8 output bytes differ from that lone block, since the swap puts the final CBC
        // block first.
        EXPECT_NE(cipher.substr(0, 8), firstBlock) << length;
    }
}

TEST_F(TextCipherTest, EmptyKeyUsesTheDefaultKey) {
    // This default equals the key of one wire vector, so the empty key must reproduce that
    // vector's output.
    SetSeed("Horalis.console.default.key.text.2026.");
    EXPECT_EQ(EncipherText("The quick brown fox jumps", ""),
              "6451C1187B356D73641637AC41948FE2DF33CFFF1D4D7AFA56");
    EXPECT_EQ(DecipherText("6451C1187B356D73641637AC41948FE2DF33CFFF1D4D7AFA56", ""),
              "The quick brown fox jumps");
    // A given key wins over the default one.
    EXPECT_EQ(EncipherText("OK", "abc"), "3F95");
    // A new default changes the output, so the default is read on every call.
    SetSeed("another default");
    EXPECT_NE(EncipherText("The quick brown fox jumps", ""),
              "6451C1187B356D73641637AC41948FE2DF33CFFF1D4D7AFA56");
}

TEST_F(TextCipherTest, WithoutAnyKeyBothDirectionsRaise) {
    for (const std::string& text : {""s, "x"s, "3F95"s}) {
        try {
            EncipherText(text, "");
            ADD_FAILURE() << "EncipherText did not raise for '" << text << "'";
        } catch (const CipherError& error) {
            // Even empty text and valid hex raise, so the missing key is reported whatever the
            // input.
            EXPECT_STREQ(error.what(), "Call SetSeed First");
        }
        try {
            DecipherText(text, "");
            ADD_FAILURE() << "DecipherText did not raise for '" << text << "'";
        } catch (const CipherError& error) {
            EXPECT_STREQ(error.what(), "Call SetSeed First");
        }
    }
    // Clearing the default key brings the error back.
    SetSeed("k");
    EXPECT_EQ(EncipherText("12345678", ""), "8FAFC565A452BCC5");
    SetSeed("");
    EXPECT_THROW(EncipherText("12345678", ""), CipherError);
}

TEST_F(TextCipherTest, InvalidHexDeciphersToEmpty) {
    // Odd length, non-hex characters, spaces, a line break, a "0x" prefix, an embedded NUL and
    // non-ASCII bytes each make DecipherText return empty text instead of raising.
    const std::vector<std::string> invalid = {"3F9",  "GG",     "3F95 ", " 3F95",  "3F\n95",
                                              "3G95", "0x3F95", "3F-5",  "3F9\0"s, "\xC3\xA9"};
    for (const auto& hex : invalid)
        EXPECT_EQ(DecipherText(hex, "abc"), "") << hex;
    EXPECT_EQ(DecipherText("", "abc"), "");
    // Lower-case hex is valid and deciphers normally.
    EXPECT_EQ(DecipherText("3f95", "abc"), "OK");
}

TEST_F(TextCipherTest, WrongKeyDoesNotGiveThePlainText) {
    // Lengths sit below, at and past the 8-byte block edges, so the short, whole-block and
    // stealing paths are all covered.
    for (std::size_t length : {1u, 2u, 7u, 8u, 9u, 12u, 16u, 25u, 40u}) {
        const std::string plain = PlainOfLength(length);
        const std::string cipher = EncipherText(plain, "right key");
        EXPECT_NE(DecipherText(cipher, "wrong key"), plain) << length;
        EXPECT_NE(cipher, EncipherText(plain, "wrong key")) << length;
    }
}

// These key texts give Blowfish keys that the library flags as weak unless
// told to allow them; refusing them failed about one conversation in 20,000.
TEST_F(TextCipherTest, KeysFlaggedWeakStillWork) {
    // Checked against an independent Blowfish: the weak key is the real key.
    EXPECT_EQ(EncipherText(std::string(8, '\0'), "weak-key-41152"), "DCB49554F3659336");
    // Lengths 0, 5, 8, 13, 16 and 33 give empty, short, one block, stealing, two whole blocks and
    // four blocks plus one.
    for (const std::string key :
         {"weak-key-41152", "weak-key-58702", "weak-key-83085", "weak-key-203318"}) {
        for (std::size_t length : {0u, 5u, 8u, 13u, 16u, 33u}) {
            const std::string plain = PlainOfLength(length);
            const std::string cipher = EncipherText(plain, key);
            EXPECT_EQ(cipher.size(), 2 * length) << key;
            EXPECT_EQ(DecipherText(cipher, key), plain) << key << " " << length;
        }
    }
}

// Each key costs two key schedules (~35 us each), so a few thousand keys keep
// the test well under a second; the flagged keys above cover the weak case.
TEST_F(TextCipherTest, ManyKeysRoundTrip) {
    // 27 bytes is three whole blocks plus three, so every key goes through the stealing path.
    const std::string plain = "Horalis key sweep, 27 bytes";
    int failures = 0;
    for (int i = 0; i < 5000; ++i) {
        const std::string key = "sweep-" + std::to_string(i);
        if (DecipherText(EncipherText(plain, key), key) != plain)
            ++failures;
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(TextCipherTest, ConcurrentUseWhileTheDefaultKeyChanges) {
    const std::string plain = "OK 1.2.3.4";
    const std::string withA = EncipherText(plain, "key A");
    const std::string withB = EncipherText(plain, "key B");
    // The expected outputs are made with explicit keys before any thread starts, so they do not
    // depend on the default.
    const std::string withSession = EncipherText(plain, "Horalis.session.proof.2026A!");
    SetSeed("key A");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    // The changer flips the default between "key A" and "key B" as fast as it can, so a
    // default-key call must see one whole key or the other, never a mix.
    std::thread changer([&] {
        for (int i = 0; !stop; ++i)
            SetSeed(i % 2 ? "key A" : "key B");
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 300; ++i) {
                const std::string byDefault = EncipherText(plain, "");
                if (byDefault != withA && byDefault != withB)
                    ++wrong;
                // Calls with an explicit key must be unaffected by the default changing at the
                // same moment.
                if (EncipherText(plain, "Horalis.session.proof.2026A!") != withSession)
                    ++wrong;
                if (DecipherText(withSession, "Horalis.session.proof.2026A!") != plain)
                    ++wrong;
            }
        });
    for (auto& worker : workers)
        worker.join();
    // stop is set only after the workers finish, so the changer runs for the whole of their work.
    stop = true;
    changer.join();
    EXPECT_EQ(wrong, 0);
}

} // namespace horalis
