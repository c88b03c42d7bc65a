#include "platform/linux/LinuxTranslation.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace horalis::platform {
namespace {

namespace fs = std::filesystem;

// A program in a build tree finds the catalogues built beside its folder.
TEST(CatalogueFolderTest, BuildTreeBesideTheProgramsFolder) {
    test::TempFolder root;
    fs::create_directories(root.Path() / "bin");
    fs::create_directories(root.Path() / "locale");
    EXPECT_EQ(CatalogueFolder(root.File("bin/HoraSrv")), root.File("locale"));
}

// An installed program finds them under its prefix, whatever was configured.
TEST(CatalogueFolderTest, InstallationUnderAnyPrefix) {
    test::TempFolder root;
    fs::create_directories(root.Path() / "bin");
    fs::create_directories(root.Path() / "share" / "locale");
    EXPECT_EQ(CatalogueFolder(root.File("bin/HoraSrv")), root.File("share/locale"));
}

TEST(CatalogueFolderTest, OtherwiseTheConfiguredFolder) {
    test::TempFolder root;
    fs::create_directories(root.Path() / "opt");
    const std::string folder = CatalogueFolder(root.File("opt/HoraCli"));
    if (folder.empty())
        GTEST_SKIP() << "built without gettext";
    EXPECT_NE(folder.find("locale"), std::string::npos) << folder;
    EXPECT_EQ(folder.rfind(root.Path().string(), 0), std::string::npos) << folder;
    EXPECT_EQ(CatalogueFolder(""), folder);
}

} // namespace
} // namespace horalis::platform
