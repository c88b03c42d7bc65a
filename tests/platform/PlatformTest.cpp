#include "platform/FileSystem.h"
#include "platform/NetworkIdentity.h"
#include "platform/SystemInfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace horalis {
namespace {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old, m_had = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            setenv(m_name, m_old.c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::string m_old;
    bool m_had = false;
};

std::string TempFile(const std::string& name, const std::string& content) {
    auto path = std::filesystem::temp_directory_path() /
                ("horalis-platform-" + std::to_string(getpid()) + "-" + name);
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

} // namespace

TEST(Platform, CommonAppDataFolderDefaultsToVarLib) {
    ScopedEnv env("HORALIS_DATA_ROOT", nullptr);
    EXPECT_EQ(CommonAppDataFolder(), "/var/lib");
    EXPECT_EQ(ProductDataFolder(), "/var/lib/Tellwright/Horalis/");
}

TEST(Platform, DataRootOverridesCommonAppDataFolder) {
    ScopedEnv env("HORALIS_DATA_ROOT", "/tmp/horalis-root//");
    EXPECT_EQ(CommonAppDataFolder(), "/tmp/horalis-root");
    EXPECT_EQ(ProductDataFolder(), "/tmp/horalis-root/Tellwright/Horalis/");
}

TEST(Platform, FileVersionTextReadsOurNote) {
    EXPECT_EQ(FileVersionText(std::string(HORALIS_BIN_DIR) + "/horalis-admin"), HORALIS_VERSION);
}

TEST(Platform, FileVersionTextWithoutNoteIsEmpty) {
    // A test executable is built without the note; so is any foreign program.
    EXPECT_EQ(FileVersionText(platform::FileSystem().ExecutablePath()), "");
    EXPECT_EQ(FileVersionText("/no/such/file"), "");
    const auto garbage = TempFile("garbage", std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(200, '\xff'));
    EXPECT_EQ(FileVersionText(garbage), "");
    std::filesystem::remove(garbage);
}

TEST(Platform, ResolveHostToIPLowerCasesAndGivesIPv4) {
    EXPECT_EQ(ResolveHostToIP("localhost"), "127.0.0.1");
    EXPECT_EQ(ResolveHostToIP("LOCALHOST"), "127.0.0.1");
    EXPECT_EQ(ResolveHostToIP("127.0.0.9"), "127.0.0.9");
    EXPECT_EQ(ResolveHostToIP("no-such-host.invalid"), "");
    EXPECT_EQ(ResolveHostToIP(""), "");
}

TEST(Platform, ComputerNameIsNeverEmpty) { EXPECT_FALSE(GetComputerFQDN().empty()); }

TEST(Platform, LastErrorTextHasMessageAndHexCode) {
    EXPECT_EQ(LastErrorText(ENOENT), "No such file or directory ($2)");
    EXPECT_EQ(LastErrorText(EACCES), "Permission denied ($d)");
    errno = EEXIST;
    EXPECT_EQ(LastErrorText(), "File exists ($11)");
}

TEST(Platform, OSDisplayNameIsKnown) {
    EXPECT_FALSE(platform::SystemInfo().OSDisplayName().empty());
    EXPECT_EQ(GetWindowsVersionClass(), 0);
}

} // namespace horalis
