#include "platform/ServiceControl.h"
#include "core/ThisProduct.h"
#include "platform/linux/LinuxServiceControl.h"
#include "platform/linux/ServiceRuntime.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace horalis {
namespace {
namespace fs = std::filesystem;

using test::TempFolder;

// Points the unit and runtime folders at temporary ones for one test.
class ServiceFolders {
public:
    ServiceFolders() {
        setenv("HORALIS_UNIT_DIR", m_root.File("units").c_str(), 1);
        setenv("HORALIS_RUNTIME_DIR", m_root.File("run").c_str(), 1);
        fs::create_directories(m_root.File("units"));
    }
    ~ServiceFolders() {
        unsetenv("HORALIS_UNIT_DIR");
        unsetenv("HORALIS_RUNTIME_DIR");
    }
    std::string Units() const { return m_root.File("units"); }

private:
    TempFolder m_root;
};

mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(ServiceControlTest, GrantEveryoneAccessOpensForReadingButNotWriting) {
    TempFolder temp;
    struct Case {
        bool folder;
        mode_t before;
        bool othersMayWrite;
        mode_t after;
    };
    const std::vector<Case> cases = {
        {true, 0700, false, 0755},  {true, 0777, false, 0755},  {true, 01770, false, 01755},
        {false, 0600, false, 0644}, {false, 0666, false, 0644}, {false, 0700, false, 0744},
        {false, 0600, true, 0666},  {true, 0700, true, 0755},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = temp.File("item" + std::to_string(n++));
        if (c.folder)
            fs::create_directory(path);
        else
            std::ofstream(path) << "x";
        ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
        EXPECT_TRUE(GrantEveryoneAccess(path, c.othersMayWrite)) << path;
        EXPECT_EQ(ModeOf(path), c.after) << std::oct << c.before;
    }
}

TEST(ServiceControlTest, GrantEveryoneAccessRefusesLinksAndMissingPaths) {
    TempFolder temp;
    const std::string target = temp.File("secret");
    std::ofstream(target) << "x";
    ::chmod(target.c_str(), 0600);
    const std::string link = temp.File("link");
    fs::create_symlink(target, link);
    EXPECT_FALSE(GrantEveryoneAccess(link));
    EXPECT_EQ(ModeOf(target), 0600u);
    EXPECT_FALSE(GrantEveryoneAccess(temp.File("missing")));
}

TEST(ServiceControlTest, GrantGroupAccessSharesAFileWithOneGroupAndNobodyElse) {
    TempFolder temp;
    const auto& control = platform::ServiceControl();
    const long group = static_cast<long>(::getegid());
    for (const mode_t before : {0600, 0644, 0666, 0755}) {
        const std::string path = temp.File("log" + std::to_string(before));
        std::ofstream(path) << "x";
        ASSERT_EQ(::chmod(path.c_str(), before), 0);
        EXPECT_TRUE(control.GrantGroupAccess(path, group)) << path;
        EXPECT_EQ(ModeOf(path), 0660u) << std::oct << before;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(static_cast<long>(info.st_gid), group);
    }
    // Never through a link, never a folder, never without a group.
    const std::string target = temp.File("secret");
    std::ofstream(target) << "x";
    ::chmod(target.c_str(), 0600);
    const std::string link = temp.File("link");
    fs::create_symlink(target, link);
    EXPECT_FALSE(control.GrantGroupAccess(link, group));
    EXPECT_EQ(ModeOf(target), 0600u);
    fs::create_directory(temp.File("folder"));
    EXPECT_FALSE(control.GrantGroupAccess(temp.File("folder"), group));
    EXPECT_FALSE(control.GrantGroupAccess(temp.File("missing"), group));
    EXPECT_FALSE(control.GrantGroupAccess(target, -1));
    EXPECT_EQ(ModeOf(target), 0600u);

    EXPECT_EQ(control.GroupId("root"), 0);
    EXPECT_EQ(control.GroupId("hrl-no-such-group-" + std::to_string(::getpid())), -1);
    EXPECT_EQ(control.GroupId(""), -1);
}

TEST(ServiceControlTest, UnitTextQuotesTheStartCommand) {
    platform::ServiceDefinition definition;
    definition.name = "HoraSrv";
    definition.executable = "/opt/my dir/HoraSrv";
    definition.arguments = {"--config", "/etc/a \"b\"/100%$X.INI"};
    definition.unitTemplate = "[Unit]\nDescription=Horalis Service\n\n[Service]\nType=notify\n"
                              "ExecStart=/usr/bin/HoraSrv\nRestart=on-failure\n";
    EXPECT_EQ(platform::LinuxServiceControl::UnitText(definition),
              "[Unit]\nDescription=Horalis Service\n\n[Service]\nType=notify\n"
              "ExecStart=\"/opt/my dir/HoraSrv\" \"--config\" \"/etc/a \\\"b\\\"/100%%$$X.INI\"\n"
              "Restart=on-failure\n");
}

TEST(ServiceControlTest, UnitTextKeepsOnlyAccountsThatExist) {
    // Written on a machine without the package's account, the service must
    // still start (as root) instead of failing on an unknown user.
    platform::ServiceDefinition definition;
    definition.name = "HoraSrv";
    definition.executable = "/usr/sbin/HoraSrv";
    definition.unitTemplate = "[Service]\nExecStart=/usr/sbin/HoraSrv\nUser=root\nGroup=root\n"
                              "User=no-such-horalis-account\nGroup=no-such-horalis-group\n"
                              "UMask=0027\n";
    EXPECT_EQ(platform::LinuxServiceControl::UnitText(definition),
              "[Service]\nExecStart=\"/usr/sbin/HoraSrv\"\nUser=root\nGroup=root\nUMask=0027\n");
}

TEST(ServiceControlTest, StatusWithoutSystemdFollowsUnitFileAndControlSocket) {
    if (platform::service_runtime::SystemdRuns())
        GTEST_SKIP() << "systemd answers for itself here";
    ServiceFolders folders;
    EXPECT_EQ(GetServiceStatus("", "HoraTestSvc"), platform::ServiceNotInstalled);
    std::ofstream(folders.Units() + "/HoraTestSvc.service") << "[Service]\n";
    EXPECT_EQ(GetServiceStatus("", "HoraTestSvc"), platform::ServiceStopped);
    EXPECT_EQ(GetServiceStatus("localhost", "HoraTestSvc"), platform::ServiceStopped);
    // Names that could leave the folders, and other PCs, are not asked about.
    for (const std::string name : {"../HoraTestSvc", "a b", "", ".hidden", "x/y"})
        EXPECT_EQ(GetServiceStatus("", name), platform::ServiceManagerUnreachable) << name;
    EXPECT_EQ(GetServiceStatus("otherpc.example.invalid", "HoraTestSvc"),
              platform::ServiceManagerUnreachable);
    EXPECT_FALSE(StopService("", "HoraTestSvc"));
    EXPECT_FALSE(SendServiceControl("", "HoraTestSvc", ControlFetchTemplateAgain));
}

TEST(ServiceControlTest, InstallWritesTheUnitAndUninstallRemovesIt) {
    if (platform::service_runtime::SystemdRuns())
        GTEST_SKIP() << "would change the real service manager";
    ServiceFolders folders;
    const auto& control = platform::ServiceControl();
    platform::ServiceDefinition definition{
        "HoraTestSvc", "Test", "/usr/bin/true", {"--x"}, "[Service]\nExecStart=/bin/false\n"};
    std::string error;
    ASSERT_TRUE(control.InstallService(definition, &error)) << error;
    const std::string unit = folders.Units() + "/HoraTestSvc.service";
    EXPECT_EQ(test::ReadTextFile(unit), "[Service]\nExecStart=\"/usr/bin/true\" \"--x\"\n");
    EXPECT_EQ(ModeOf(unit), 0644u);
    EXPECT_EQ(GetServiceStatus("", "HoraTestSvc"), platform::ServiceStopped);
    EXPECT_FALSE(control.StartService("HoraTestSvc", &error));
    EXPECT_NE(error.find("systemd is not running"), std::string::npos) << error;
    ASSERT_TRUE(control.UninstallService("HoraTestSvc", &error)) << error;
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_EQ(GetServiceStatus("", "HoraTestSvc"), platform::ServiceNotInstalled);
    definition.name = "../evil";
    EXPECT_FALSE(control.InstallService(definition, &error));
}

TEST(ServiceControlTest, FirewallExceptionNeedsNothingWithoutAFirewallManager) {
    std::error_code ignored;
    if (fs::exists("/run/firewalld/firewalld.pid", ignored) || fs::exists("/etc/ufw/ufw.conf"))
        GTEST_SKIP() << "a firewall manager is installed here";
    std::string reason;
    EXPECT_TRUE(AddFirewallException("/usr/bin/HoraSrv", "Horalis Service", &reason)) << reason;
}

} // namespace
} // namespace horalis
