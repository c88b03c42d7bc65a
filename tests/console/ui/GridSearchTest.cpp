// The search panels' rule, and one console per session.
#include "console/ui/GridSearch.h"
#include "console/ui/ConsoleInstanceLock.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {

// Indices in names run from 0 to 5. FindInGrid looks from the row after `selected` going forward,
// or from the row before it going backward. It starts from the top or bottom when nothing is
// selected or `restart` is set, and gives -1 when it runs out, with no wrap. A row matches when
// its name begins with the text, so "deltaforce" finds row 5 and passes over "delta".
TEST(GridSearch, StartRowDirectionAndTheTypedBeginningDecide) {
    const QStringList names = {"alpha", "Bravo", "bravo-2", "charlie", "delta", "deltaforce"};
    struct Case {
        const char* name;
        QString text;
        int selected;
        bool restart;
        bool forward;
        bool matchCase;
        int expected;
    };
    // An empty text begins every name, so the first row looked at is the one found: row 3 after
    // selection 2, or the last row when going backward with nothing selected.
    const Case cases[] = {
        {"first match from the top", "br", -1, false, true, false, 1},
        {"from after the selection", "br", 1, false, true, false, 2},
        {"no wrap past the end", "br", 2, false, true, false, -1},
        {"an edited text starts at the top again", "br", 2, true, true, false, 1},
        {"backwards from the bottom", "br", -1, false, false, false, 2},
        {"backwards from before the selection", "br", 2, false, false, false, 1},
        {"match case", "br", -1, false, true, true, 2},
        {"a text longer than any name matches none", "charlie and more", -1, false, true, false,
         -1},
        {"a name that is only the beginning of the text is passed over", "deltaforce", -1, false,
         true, false, 5},
        {"the same, backwards", "deltaf", 5, false, false, false, -1},
        {"the text is the beginning of both names", "delta", -1, false, true, false, 4},
        {"the whole name matches", "Bravo", -1, false, true, true, 1},
        {"an empty text matches the start row", "", 2, false, true, false, 3},
        {"an empty text, nothing selected", "", -1, false, false, false, 5},
        {"nothing matches", "zulu", -1, false, true, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FindInGrid(names, c.text, c.selected, c.restart, c.forward, c.matchCase),
                  c.expected);
    }
    // An empty list gives -1 even with restart set.
    EXPECT_EQ(FindInGrid({}, "a", -1, true, true, false), -1);
}

TEST(ConsoleInstanceLock, ASecondConsoleOfTheSessionIsRefusedUntilTheFirstEnds) {
    test::TempFolder folder("horalis-console-lock");
    // The first lock is held in a unique_ptr so the test can end it halfway. Its destruction gives
    // the lock up, as the third lock shows.
    auto first = std::make_unique<ConsoleInstanceLock>(folder.Path().string());
    ASSERT_TRUE(first->Acquired()) << first->Error();
    {
        // The second lock lives in its own block, so it is gone before the first is released.
        ConsoleInstanceLock second(folder.Path().string());
        EXPECT_FALSE(second.Acquired());
        EXPECT_EQ(second.Error(), "another console runs");
    }
    first.reset();
    ConsoleInstanceLock third(folder.Path().string());
    EXPECT_TRUE(third.Acquired()) << third.Error();
}

} // namespace
} // namespace horalis
