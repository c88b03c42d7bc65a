/*
 * Tests RestoreFormPlacement and SaveFormPlacement. Restoring reads a section's SectionState,
 * Width, Height, Left and Top and falls back to the design placement for values that are
 * unreadable, unknown or unusable on a 1920×1080 screen. It trims windows that lie partly off
 * screen. Saving writes one section of an IniFile and keeps the others.
 */
#include "core/FormPlacement.h"

#include "core/IniFile.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <unistd.h>

namespace horalis {
namespace fs = std::filesystem;

// Lets gtest print a failing placement as width x height + left + top with its state number.
void PrintTo(const FormPlacement& p, std::ostream* os) {
    *os << p.width << "x" << p.height << "+" << p.left << "+" << p.top << " state "
        << static_cast<int>(p.state);
}

namespace {

// Field order is width, height, left, top, state.
const FormPlacement Design{800, 600, 100, 50, WindowState::Normal};
const ScreenSize Screen{1920, 1080};

struct PlacementCase {
    const char* name;
    const char* stored; // the section's lines
    FormPlacement expected;
};

// Puts the stored lines under a [Main] section and restores them against the given screen and
// design.
FormPlacement Restore(const char* stored, ScreenSize screen = Screen,
                      const FormPlacement& design = Design) {
    IniFile ini;
    ini.LoadFromText(std::string("[Main]\n") + stored);
    return RestoreFormPlacement(design, ini, "Main", screen);
}

} // namespace

TEST(FormPlacement, RestoreFollowsTheStoredStateAndKeepsTheWindowUsable) {
    using enum WindowState;
    // SectionState 0, 1 and 2 give Normal, Minimised and Maximised. For the last two, size and
    // position are not read, and any other state gives the design placement. Off-screen examples:
    // Left=-30 with Width=1000 moves to 20 and shrinks to 970. Left=1500 with Width=900 ends at
    // 2400 > 1920, so it is cut to 420. Top=600 with Height=700 is cut to 1080 − 600 = 480.
    // Top=1080 lies wholly below the screen. The last case would overflow a 32-bit int if left and
    // width were added.
    const std::vector<PlacementCase> cases = {
        {"nothing stored: design, normal", "", {800, 600, 100, 50, Normal}},
        {"stored normal placement",
         "SectionState=0\nWidth=900\nHeight=700\nLeft=30\nTop=40\n",
         {900, 700, 30, 40, Normal}},
        {"maximised: size and position not read",
         "SectionState=2\nWidth=1000\nHeight=900\nLeft=10\nTop=10\n",
         {800, 600, 100, 50, Maximised}},
        {"minimised: size and position not read",
         "SectionState=1\nWidth=1000\nHeight=900\nLeft=10\nTop=10\n",
         {800, 600, 100, 50, Minimised}},
        {"unknown state: design placement",
         "SectionState=7\nWidth=1000\n",
         {800, 600, 100, 50, Normal}},
        {"unreadable numbers give the design values",
         "Width=wide\nHeight=\nLeft=x\nTop=9\n",
         {800, 600, 100, 9, Normal}},
        // Too narrow: only the width comes back...
        {"narrow", "Width=300\nHeight=700\nLeft=30\nTop=40\n", {800, 700, 30, 40, Normal}},
        // ...unless it was also off the left edge or too low: all design.
        {"narrow and off the left",
         "Width=300\nHeight=700\nLeft=-5\nTop=40\n",
         {800, 600, 100, 50, Normal}},
        {"narrow and low", "Width=300\nHeight=200\nLeft=30\nTop=40\n", {800, 600, 100, 50, Normal}},
        // Too low: only the height comes back, unless also off the top.
        {"low", "Width=900\nHeight=200\nLeft=30\nTop=40\n", {900, 600, 30, 40, Normal}},
        {"low and off the top",
         "Width=900\nHeight=200\nLeft=30\nTop=-5\n",
         {800, 600, 100, 50, Normal}},
        // Off the left or top edge: moved to 20 and shortened by what lay off screen.
        {"off the left", "Width=1000\nHeight=700\nLeft=-30\nTop=40\n", {970, 700, 20, 40, Normal}},
        {"off the top", "Width=900\nHeight=800\nLeft=30\nTop=-50\n", {900, 750, 30, 20, Normal}},
        {"off both", "Width=1000\nHeight=800\nLeft=-30\nTop=-50\n", {970, 750, 20, 20, Normal}},
        // Past the right or bottom edge: cut at the edge.
        {"past the right",
         "Width=900\nHeight=700\nLeft=1500\nTop=40\n",
         {420, 700, 1500, 40, Normal}},
        {"past the bottom",
         "Width=900\nHeight=700\nLeft=30\nTop=600\n",
         {900, 480, 30, 600, Normal}},
        // Entirely beyond the screen (a screen that has gone): design placement.
        {"beyond the right",
         "Width=900\nHeight=700\nLeft=2500\nTop=40\n",
         {800, 600, 100, 50, Normal}},
        {"beyond the bottom",
         "Width=900\nHeight=700\nLeft=30\nTop=1080\n",
         {800, 600, 100, 50, Normal}},
        {"extreme values do not overflow",
         "Width=2147483647\nHeight=2147483647\nLeft=-2147483648\nTop=-2147483648\n",
         {800, 600, 100, 50, Normal}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Restore(c.stored), c.expected) << c.name;
}

TEST(FormPlacement, MaximisedDesignBecomesNormalWhenAPlacementIsStored) {
    // Any stored size turns a Maximised design into Normal, while a stored state of 2 alone
    // returns the design unchanged.
    const FormPlacement design{800, 600, 100, 50, WindowState::Maximised};
    EXPECT_EQ(Restore("Width=900\n", Screen, design),
              (FormPlacement{900, 600, 100, 50, WindowState::Normal}));
    EXPECT_EQ(Restore("SectionState=2\n", Screen, design), design);
}

TEST(FormPlacement, SavedPlacementRestoresAndKeepsOtherSections) {
    test::TempFolder temp("horalis-placement");
    const auto dir = temp.Path();
    const auto file = (dir / "Screens.ini").string();
    {
        IniFile ini(file);
        ini.WriteString("Install Progress", "Width", "640");
        // The saved keys come in the order Width, Height, Left, Top, SectionState, with a blank
        // line between sections.
        SaveFormPlacement({1024, 700, 60, 70, WindowState::Normal}, ini, "Main");
        ASSERT_TRUE(ini.UpdateFile());
        EXPECT_EQ(ini.ToText(),
                  "[Install Progress]\nWidth=640\n\n"
                  "[Main]\nWidth=1024\nHeight=700\nLeft=60\nTop=70\nSectionState=0\n");
    }
    {
        IniFile ini(file);
        // The section name matches regardless of case.
        EXPECT_EQ(RestoreFormPlacement(Design, ini, "main", Screen),
                  (FormPlacement{1024, 700, 60, 70, WindowState::Normal}));
        SaveFormPlacement({900, 650, 5, 5, WindowState::Maximised}, ini, "Main");
        ASSERT_TRUE(ini.UpdateFile());
    }
    IniFile ini(file);
    EXPECT_EQ(ini.ReadInteger("Main", "SectionState", -1), 2);
    // A Maximised save still writes its width and height.
    EXPECT_EQ(ini.ReadInteger("Main", "Width", -1), 900);
    EXPECT_EQ(ini.ReadInteger("Install Progress", "Width", -1), 640);
    EXPECT_EQ(RestoreFormPlacement(Design, ini, "Main", Screen).state, WindowState::Maximised);
}

} // namespace horalis
