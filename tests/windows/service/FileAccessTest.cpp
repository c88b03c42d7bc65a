// Access lists set by the agent's helpers and read back through the Win32
// security API, on the files Wine keeps them for.
#include "platform/windows/FileAccess.h"
#include "platform/ServiceControl.h"
#include "platform/windows/WideText.h"
#include "support/TempFolder.h"
#include "windows/service/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <map>
#include <string>

namespace horalis::test {
namespace {

using platform::Widen;

// Holds what Read gets from a path's descriptor. ok is set only once the descriptor was read, and
// the other fields stay empty until then.
struct ReadBack {
    bool ok = false;
    bool isProtected = false;
    std::map<std::string, ACCESS_ALLOWED_ACE> allowed; // by SID text
    std::string owner;
    std::string sddl; // the whole descriptor, for the failure messages
};

// Gives the text form of a SID, or "" when it cannot be converted. The tests compare SIDs by this
// text.
std::string SidText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return "";
    std::string result = platform::Narrow(text);
    LocalFree(text);
    return result;
}

// Builds a well-known SID in a buffer of the largest SID size and returns its text, or "" if it
// cannot be made.
std::string WellKnown(WELL_KNOWN_SID_TYPE type) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    return CreateWellKnownSid(type, nullptr, sid, &size) ? SidText(sid) : "";
}

// Returns the SID text of the account this process runs as, read from its token. It is "" when the
// token user cannot be read into the 512-byte buffer.
std::string ProcessUserText() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    BYTE buffer[512];
    DWORD size = 0;
    std::string text;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size))
        text = SidText(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
    CloseHandle(token);
    return text;
}

// One GetNamedSecurityInfoW call returns a descriptor holding both the owner and the DACL. owner
// and dacl point into it, so every use of them comes before the LocalFree at the end.
ReadBack Read(const std::string& path) {
    ReadBack result;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    if (GetNamedSecurityInfoW(Widen(path).c_str(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return result;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    // SE_DACL_PROTECTED means the parent's inheritable entries are blocked.
    result.isProtected = (control & SE_DACL_PROTECTED) != 0;
    result.owner = owner ? SidText(owner) : "";
    wchar_t* sddl = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION,
            &sddl, nullptr)) {
        result.sddl = platform::Narrow(sddl);
        LocalFree(sddl);
    }
    // A null DACL gives no entries. Only access-allowed entries are kept, so denied entries and
    // other types are skipped. A second allowed entry for the same SID replaces the first in the
    // map.
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (GetAce(dacl, i, &entry) &&
            static_cast<ACE_HEADER*>(entry)->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            auto* ace = static_cast<ACCESS_ALLOWED_ACE*>(entry);
            // The copy keeps the header, the mask and only the start of the SID, because the SID
            // runs past the struct. That is why the SID is turned into text from the entry itself.
            result.allowed[SidText(&ace->SidStart)] = *ace;
        }
    }
    result.ok = true;
    LocalFree(descriptor);
    return result;
}

// Wine keeps no access lists on files: it shows one made from the Unix mode
// (the system and the owner full control, Everyone what "others" may do)
// and takes a new list without keeping it. What it shows must still let
// nobody else write.
void ExpectWineView(const ReadBack& back) {
    const std::string system = WellKnown(WinLocalSystemSid);
    for (const auto& [sid, ace] : back.allowed) {
        if (sid == system || sid == back.owner)
            continue;
        // Apart from the system and the owner, no entry may grant writing, appending, deleting or
        // changing the access list.
        EXPECT_EQ(ace.Mask & (FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC), 0u) << sid;
    }
}

// Whether the target is a folder, and the usersMayWrite flag passed to SetEveryoneAccess.
struct AccessCase {
    bool folder;
    bool usersMayWrite;
};

class EveryoneAccess : public ::testing::TestWithParam<AccessCase> {};

TEST_P(EveryoneAccess, SetsAProtectedListOfTheAgentAdministratorsAndUsers) {
    const AccessCase c = GetParam();
    TempFolder folder("horalis-acl");
    const std::string path = folder.File("target");
    if (c.folder)
        CreateDirectoryW(Widen(path).c_str(), nullptr);
    else
        WriteTextFile(path, "x");
    ASSERT_TRUE(platform::SetEveryoneAccess(path, c.usersMayWrite));
    const ReadBack back = Read(path);
    ASSERT_TRUE(back.ok);
    SCOPED_TRACE(back.sddl);
    // Under Wine only the shown view and the readable result are checked, because the list that
    // was set is not kept.
    if (RunningUnderWine()) {
        ExpectWineView(back);
        EXPECT_TRUE(platform::AclLetsOthersRead(path)) << "Everyone reads it";
        return;
    }
    EXPECT_TRUE(back.isProtected) << "the parent's entries must not come along";
    const std::string system = WellKnown(WinLocalSystemSid);
    const std::string administrators = WellKnown(WinBuiltinAdministratorsSid);
    const std::string users = WellKnown(WinBuiltinUsersSid);
    ASSERT_TRUE(back.allowed.count(system));
    ASSERT_TRUE(back.allowed.count(administrators));
    ASSERT_TRUE(back.allowed.count(users));
    // Both entries must hold every FILE_ALL_ACCESS bit, and any further bits are masked off.
    EXPECT_EQ(back.allowed.at(system).Mask & FILE_ALL_ACCESS, FILE_ALL_ACCESS);
    EXPECT_EQ(back.allowed.at(administrators).Mask & FILE_ALL_ACCESS, FILE_ALL_ACCESS);
    const ACCESS_MASK user = back.allowed.at(users).Mask;
    EXPECT_EQ(user & FILE_GENERIC_READ, FILE_GENERIC_READ);
    // Users never delete, nor change rights or owner.
    EXPECT_EQ(user & (DELETE | WRITE_DAC | WRITE_OWNER), 0u);
    // On a folder these two bits mean adding files and adding subfolders. Users get neither, even
    // when usersMayWrite is true; only a file carries write rights for them.
    const bool writes = (user & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    EXPECT_EQ(writes, c.usersMayWrite && !c.folder);
    const BYTE inherit =
        back.allowed.at(users).Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    // The Users entry is marked for inheritance by files and subfolders only on a folder. On a
    // file both flags must be 0.
    EXPECT_EQ(inherit, c.folder ? (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE) : 0);
    // Only the entries asked for (and this process's own account, when it is
    // not the system's).
    for (const auto& [sid, ace] : back.allowed)
        EXPECT_TRUE(sid == system || sid == administrators || sid == users ||
                    sid == ProcessUserText())
            << sid;
    EXPECT_TRUE(platform::AclLetsOthersRead(path)) << "users read it";
}

// All four pairs of file or folder with users allowed to write or not.
INSTANTIATE_TEST_SUITE_P(Targets, EveryoneAccess,
                         ::testing::Values(AccessCase{false, false}, AccessCase{false, true},
                                           AccessCase{true, false}, AccessCase{true, true}));

// A file written into a folder after SetEveryoneAccess(…, false) gets a Users entry by
// inheritance, and that entry must not let users write data.
TEST(FileAccess, FilesMadeInAnOpenedFolderInheritItsReaders) {
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine keeps no access lists on files: nothing is inherited";
    TempFolder folder("horalis-acl");
    const std::string inner = folder.File("out");
    CreateDirectoryW(Widen(inner).c_str(), nullptr);
    ASSERT_TRUE(platform::SetEveryoneAccess(inner, false));
    const std::string file = inner + "\\Template.hrl";
    WriteTextFile(file, "t");
    const ReadBack back = Read(file);
    ASSERT_TRUE(back.ok);
    SCOPED_TRACE(back.sddl);
    ASSERT_TRUE(back.allowed.count(WellKnown(WinBuiltinUsersSid)));
    EXPECT_EQ(back.allowed.at(WellKnown(WinBuiltinUsersSid)).Mask & FILE_WRITE_DATA, 0u);
}

TEST(FileAccess, PrivateListLetsNoOtherRead) {
    if (RunningUnderWine())
        GTEST_SKIP() << "Wine keeps no access lists on files: a private one cannot be made";
    TempFolder folder("horalis-acl");
    const std::string path = folder.File("secret.ini");
    WriteTextFile(path, "[Security]\n");
    // Builds a list of only the system and Administrators with full control, so Users and Everyone
    // get no entry at all.
    BYTE system[SECURITY_MAX_SID_SIZE], administrators[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system;
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size);
    size = sizeof administrators;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
    EXPLICIT_ACCESSW entries[2] = {};
    PSID sids[2] = {system, administrators};
    for (int i = 0; i < 2; ++i) {
        entries[i].grfAccessPermissions = GENERIC_ALL;
        entries[i].grfAccessMode = SET_ACCESS;
        entries[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
        entries[i].Trustee.ptstrName = static_cast<LPWSTR>(sids[i]);
    }
    PACL acl = nullptr;
    ASSERT_EQ(SetEntriesInAclW(2, entries, nullptr, &acl), ERROR_SUCCESS);
    // PROTECTED_DACL_SECURITY_INFORMATION keeps the temp folder's inheritable entries from being
    // added to the list.
    ASSERT_EQ(SetNamedSecurityInfoW(Widen(path).data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, acl, nullptr),
              ERROR_SUCCESS);
    // SetEntriesInAclW allocated the list, so it is freed once it has been applied.
    LocalFree(acl);
    EXPECT_FALSE(platform::AclLetsOthersRead(path)) << Read(path).sddl;
    // SetEveryoneAccess then replaces the private list, and others may read again.
    ASSERT_TRUE(platform::SetEveryoneAccess(path, false));
    EXPECT_TRUE(platform::AclLetsOthersRead(path));
}

TEST(FileAccess, OwnershipIsTakenForTheProcessAccount) {
    TempFolder folder("horalis-acl");
    const std::string path = folder.File("Template.hrl");
    WriteTextFile(path, "t");
    EXPECT_TRUE(platform::MakeOwnedByProcessAccount(path));
    EXPECT_EQ(Read(path).owner, ProcessUserText());
    // A missing path makes all three helpers fail.
    EXPECT_FALSE(platform::MakeOwnedByProcessAccount(folder.File("missing")));
    EXPECT_FALSE(platform::SetEveryoneAccess(folder.File("missing"), false));
    EXPECT_FALSE(platform::AclLetsOthersRead(folder.File("missing")));
}

TEST(FileAccess, LinksAreRefused) {
    TempFolder folder("horalis-acl");
    const std::string target = folder.File("target");
    const std::string link = folder.File("link");
    WriteTextFile(target, "t");
    // Flags 0 ask for a file link, which needs a privilege the test account may lack; if the link
    // cannot be made, the test is skipped.
    if (!CreateSymbolicLinkW(Widen(link).c_str(), Widen(target).c_str(), 0))
        GTEST_SKIP() << "symbolic links cannot be made here (error " << GetLastError() << ")";
    // Both helpers refuse the link instead of acting on its target.
    EXPECT_FALSE(platform::SetEveryoneAccess(link, true));
    EXPECT_FALSE(platform::MakeOwnedByProcessAccount(link));
}

TEST(ServiceControlGroups, WindowsHasNoGroupNumbers) {
    // The agent then shares its debug log with every user.
    EXPECT_EQ(platform::ServiceControl().GroupId("horalis"), -1);
    // A name that exists as a Windows group also gives -1, and GrantGroupAccess then fails even on
    // a file that exists.
    EXPECT_EQ(platform::ServiceControl().GroupId("Administrators"), -1);
    TempFolder folder("horalis-acl");
    WriteTextFile(folder.File("log"), "");
    EXPECT_FALSE(platform::ServiceControl().GrantGroupAccess(folder.File("log"), 0));
}

} // namespace
} // namespace horalis::test
