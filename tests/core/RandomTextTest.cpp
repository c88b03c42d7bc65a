#include "core/RandomText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace horalis {

TEST(RandomTextTest, GivesTheLengthAskedForInLettersAndDigits) {
    for (std::size_t length : {0u, 1u, 16u, 64u, 1000u}) {
        const std::string text = RandomText(length);
        EXPECT_EQ(text.size(), length);
        EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](unsigned char c) {
            return std::isalnum(c) != 0;
        })) << text;
    }
}

TEST(RandomTextTest, TwoCallsDiffer) {
    // 62^32 possibilities: equal texts mean a broken source.
    EXPECT_NE(RandomText(32), RandomText(32));
}

TEST(RandomTextTest, EachThreadDrawsTextsOfItsOwn) {
    // Every thread keys a stream of its own: two keyed alike would repeat
    // each other's challenges.
    std::vector<std::string> texts(8);
    std::vector<std::thread> threads;
    for (auto& text : texts)
        threads.emplace_back([&text] { text = RandomText(32); });
    for (auto& thread : threads)
        thread.join();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());
}

// With 100,000 characters each of the 62 is expected about 1,613 times (sd ~40).
// A bound of 15% is six standard deviations: it cannot flake, yet it catches
// plain "byte % 62", which gives the first eight characters 25% more.
TEST(RandomTextTest, EveryCharacterAppearsWithRoughlyEqualChance) {
    const std::string text = RandomText(100000);
    std::map<char, int> counts;
    for (char c : text)
        ++counts[c];
    EXPECT_EQ(counts.size(), 62u);
    const double expected = 100000.0 / 62;
    for (const auto& [c, count] : counts) {
        EXPECT_GT(count, expected * 0.85) << c;
        EXPECT_LT(count, expected * 1.15) << c;
    }
}

} // namespace horalis
