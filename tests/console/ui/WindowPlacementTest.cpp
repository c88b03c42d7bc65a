// A window's size, position and state in Screens.ini.
#include "console/ui/WindowPlacement.h"

#include "core/IniFile.h"

#include "support/TempFolder.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

namespace horalis {
namespace {

// The primary screen's area without panels and docks. Every expected geometry below is built from
// it, so the tests hold on any screen size.
QRect Usable() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// A window of the designed size, never shown.
std::unique_ptr<QWidget> Designed(int width = 300, int height = 200) {
    auto window = std::make_unique<QWidget>();
    window->resize(width, height);
    return window;
}

TEST(WindowPlacement, ANormalWindowComesBackWhereItWas) {
    test::TempFolder folder;
    const std::string file = folder.File("Screens.ini");
    const QRect area = Usable();
    // Offset from the area's corner so that the placement lies inside the usable screen and no
    // fitting changes it on restore.
    const QRect placed(area.left() + 40, area.top() + 30, 360, 250);
    auto first = Designed();
    first->setGeometry(placed);
    ASSERT_TRUE(SaveFormPlacement(*first, file, "Main"));

    const IniFile written(file);
    EXPECT_EQ(written.ReadInteger("Main", "Width", 0), 360);
    EXPECT_EQ(written.ReadInteger("Main", "Height", 0), 250);
    EXPECT_EQ(written.ReadInteger("Main", "Left", 0), placed.left());
    EXPECT_EQ(written.ReadInteger("Main", "Top", 0), placed.top());
    // SectionState 0 is written for a window with no special state; the maximised test below
    // expects 2.
    EXPECT_EQ(written.ReadInteger("Main", "SectionState", -1), 0);

    auto second = Designed();
    RestoreFormPlacement(*second, file, "Main");
    EXPECT_EQ(second->geometry(), placed);
    EXPECT_EQ(second->windowState(), Qt::WindowNoState);
    // Another section of the same file is another window's.
    auto other = Designed(320, 220);
    // Nothing is stored under this section, so the window keeps its designed 320x220.
    RestoreFormPlacement(*other, file, "Install Progress");
    EXPECT_EQ(other->size(), QSize(320, 220));
}

TEST(WindowPlacement, AMaximisedWindowKeepsItsNormalPlacementForLater) {
    test::TempFolder folder;
    const std::string file = folder.File("Screens.ini");
    auto first = Designed();
    first->setGeometry(Usable().left() + 10, Usable().top() + 10, 340, 230);
    // The state is set after the geometry, so 340x230 stays the normal placement that Save writes
    // as Width and Height.
    first->setWindowState(Qt::WindowMaximized);
    ASSERT_TRUE(SaveFormPlacement(*first, file, "Main"));
    EXPECT_EQ(IniFile(file).ReadInteger("Main", "SectionState", -1), 2);
    EXPECT_EQ(IniFile(file).ReadInteger("Main", "Width", 0), 340);

    auto second = Designed();
    RestoreFormPlacement(*second, file, "Main");
    EXPECT_TRUE(second->windowState().testFlag(Qt::WindowMaximized));
    // On this path Restore applies only the maximised state and keeps the designed 300x200, so the
    // stored normal size goes unused.
    EXPECT_EQ(second->size(), QSize(300, 200)) << "the stored size is not read";
}

TEST(WindowPlacement, APlacementIsFittedIntoTheUsableScreen) {
    test::TempFolder folder;
    const std::string file = folder.File("Screens.ini");
    const QRect area = Usable();
    const QRect designed(area.left() + 7, area.top() + 9, 300, 200);
    struct Case {
        const char* what;
        QRect stored;
        QRect expected;
    };
    // For "too wide", left is area.left()+100, so the width is cut to area.width()-100 to end at
    // the area's right edge; "too high" does the same with top +60. A width or height below the
    // designed one is raised to it. When both are below, the designed geometry is used whole,
    // position included.
    const std::vector<Case> cases = {
        {"too wide", QRect(area.left() + 100, area.top() + 50, area.width() + 500, 260),
         QRect(area.left() + 100, area.top() + 50, area.width() - 100, 260)},
        {"too high", QRect(area.left() + 10, area.top() + 60, 320, area.height() + 100),
         QRect(area.left() + 10, area.top() + 60, 320, area.height() - 60)},
        {"narrower than designed", QRect(area.left() + 5, area.top() + 5, 100, 250),
         QRect(area.left() + 5, area.top() + 5, 300, 250)},
        {"smaller than designed", QRect(area.left() + 5, area.top() + 5, 100, 100), designed},
    };
    for (const Case& c : cases) {
        // Each case rewrites the same section and flushes it with UpdateFile before a fresh window
        // restores from it.
        IniFile screens(file);
        screens.WriteInteger("Main", "Left", c.stored.left());
        screens.WriteInteger("Main", "Top", c.stored.top());
        screens.WriteInteger("Main", "Width", c.stored.width());
        screens.WriteInteger("Main", "Height", c.stored.height());
        screens.WriteInteger("Main", "SectionState", 0);
        ASSERT_TRUE(screens.UpdateFile());
        auto window = Designed();
        window->setGeometry(designed);
        RestoreFormPlacement(*window, file, "Main");
        EXPECT_EQ(window->geometry(), c.expected) << c.what;
    }
}

TEST(WindowPlacement, NothingStoredLeavesTheWindowWhereTheSystemPutsIt) {
    test::TempFolder folder;
    auto window = Designed();
    RestoreFormPlacement(*window, folder.File("Screens.ini"), "Main");
    EXPECT_EQ(window->size(), QSize(300, 200));
    // WA_Moved stays unset, so the window system still chooses where the window first appears.
    EXPECT_FALSE(window->testAttribute(Qt::WA_Moved));
}

TEST(WindowPlacement, AFileThatCannotBeWrittenIsNoFailure) {
    test::TempFolder folder;
    // A plain file named data makes data/Screens.ini unwritable, because its parent is not a
    // folder.
    test::WriteTextFile(folder.File("data"), "not a folder");
    auto window = Designed();
    EXPECT_FALSE(SaveFormPlacement(*window, folder.File("data") + "/Screens.ini", "Main"));
    // Restoring from the same unusable path must leave the designed size alone and must not fail.
    RestoreFormPlacement(*window, folder.File("data") + "/Screens.ini", "Main");
    EXPECT_EQ(window->size(), QSize(300, 200));
}

} // namespace
} // namespace horalis
