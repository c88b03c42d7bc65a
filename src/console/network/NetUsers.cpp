/*
 * Lists this PC's normal login accounts: login.defs sets the uid range and the shells file the
 * login shells, and each passwd entry that passes both goes to progress. It is then checked
 * against its shadow entry and, unless locked or expired, goes to found with its full name. Either
 * callback returning false stops the listing at once. A file that cannot be opened adds nothing,
 * so defaults or an empty list follow.
 */
#include "console/network/NetUsers.h"

#include <pwd.h>
#include <shadow.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <vector>

namespace horalis {
namespace {

struct Account {
    std::string name;
    std::string gecos;
    std::string shell;
    unsigned long uid = 0;
};

struct ShadowEntry {
    std::string password;
    long expire = -1; // days since 1970, -1 never
};

struct UidRange {
    unsigned long min = 1000;
    unsigned long max = 60000;
};

// Longer lines are skipped whole. Starting from 16384 bytes, an entry buffer doubles at most six
// times and stops at 1 MiB.
constexpr std::size_t MaxLine = 4096;
constexpr std::size_t MaxEntryBuffer = 1 << 20;

UidRange ReadUidRange(const std::string& path) {
    UidRange range;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > MaxLine)
            continue;
        std::istringstream words(line);
        std::string key, value;
        if (!(words >> key >> value) || key.empty() || key[0] == '#')
            continue;
        if (key != "UID_MIN" && key != "UID_MAX")
            continue;
        char* end = nullptr;
        errno = 0;
        const unsigned long number = std::strtoul(value.c_str(), &end, 10);
        // strtoul accepts a leading minus and wraps it to a huge value, so "-1" is rejected here
        // along with overflow, no digits or trailing text such as "500x"; the last valid line for
        // each key wins.
        if (errno != 0 || end == value.c_str() || *end != '\0' || value[0] == '-')
            continue;
        (key == "UID_MIN" ? range.min : range.max) = number;
    }
    return range;
}

std::set<std::string> ReadShells(const std::string& path) {
    std::set<std::string> shells;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // Keeps absolute paths trimmed of surrounding blanks and a trailing carriage return, so "
        // /bin/bash\r" is stored as "/bin/bash".
        const auto begin = line.find_first_not_of(" \t");
        if (line.size() > MaxLine || begin == std::string::npos || line[begin] != '/')
            continue;
        const auto end = line.find_last_not_of(" \t\r");
        shells.insert(line.substr(begin, end - begin + 1));
    }
    return shells;
}

bool LoginShell(const std::string& shell, const std::set<std::string>& shells) {
    if (shells.count(shell) == 0)
        return false;
    // Every listed shell starts with '/', so rfind always finds one and base is the last path
    // part, such as "nologin".
    const std::string base = shell.substr(shell.rfind('/') + 1);
    return base != "nologin" && base != "false";
}

void AddAccount(const passwd& entry, std::vector<Account>& accounts) {
    accounts.push_back({entry.pw_name ? entry.pw_name : "", entry.pw_gecos ? entry.pw_gecos : "",
                        entry.pw_shell ? entry.pw_shell : "",
                        static_cast<unsigned long>(entry.pw_uid)});
}

// The entries of the passwd database or file, in its order. Buffers grow on
// ERANGE up to a bound, so one absurd entry cannot take all memory.
std::vector<Account> ReadAccounts(const std::string& path) {
    std::vector<Account> accounts;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* result = nullptr;
    if (path.empty()) {
        setpwent();
        for (;;) {
            const int error = getpwent_r(&entry, buffer.data(), buffer.size(), &result);
            // On ERANGE the same call is repeated with a doubled buffer. Any other error, ERANGE
            // at the cap, or the end of the entries stops the loop and keeps the accounts read so
            // far.
            if (error == ERANGE && buffer.size() < MaxEntryBuffer) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (error != 0 || result == nullptr)
                break;
            AddAccount(entry, accounts);
        }
        endpwent();
        return accounts;
    }
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file)
        return accounts;
    for (;;) {
        const int error = fgetpwent_r(file.get(), &entry, buffer.data(), buffer.size(), &result);
        if (error == ERANGE && buffer.size() < MaxEntryBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || result == nullptr)
            break;
        AddAccount(entry, accounts);
    }
    return accounts;
}

// The shadow entries of a file; none when it cannot be read.
std::map<std::string, ShadowEntry> ReadShadowFile(const std::string& path) {
    std::map<std::string, ShadowEntry> entries;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "re"), &std::fclose);
    if (!file)
        return entries;
    std::vector<char> buffer(16384);
    spwd entry{};
    spwd* result = nullptr;
    for (;;) {
        const int error = fgetspent_r(file.get(), &entry, buffer.data(), buffer.size(), &result);
        if (error == ERANGE && buffer.size() < MaxEntryBuffer) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || result == nullptr)
            break;
        // A name that appears twice keeps its last entry; a null password field becomes empty,
        // which Locked does not treat as locked.
        entries[entry.sp_namp] = {entry.sp_pwdp ? entry.sp_pwdp : "", entry.sp_expire};
    }
    return entries;
}

bool ShadowOfDatabase(const std::string& name, ShadowEntry& out) {
    std::vector<char> buffer(16384);
    spwd entry{};
    spwd* result = nullptr;
    while (getspnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &result) == ERANGE &&
           buffer.size() < MaxEntryBuffer)
        buffer.resize(buffer.size() * 2);
    if (result == nullptr)
        return false;
    out = {entry.sp_pwdp ? entry.sp_pwdp : "", entry.sp_expire};
    return true;
}

bool Locked(const ShadowEntry& entry) {
    if (!entry.password.empty() && (entry.password[0] == '!' || entry.password[0] == '*'))
        return true;
    // Days since 1970: at 864000 seconds today is 10, so an expire of 10 or less locks the
    // account, while -1 never does.
    const long today = static_cast<long>(std::time(nullptr) / 86400);
    return entry.expire >= 0 && entry.expire <= today;
}

std::string LocalHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

// A leading pair of backslashes is dropped and the letters are compared case-blind, so "\\PC1"
// matches "pc1", but "pc1.lan" does not.
bool SameHost(std::string server, const std::string& host) {
    if (server.rfind("\\\\", 0) == 0)
        server.erase(0, 2);
    if (server.size() != host.size())
        return false;
    for (std::size_t i = 0; i < server.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(server[i])) !=
            std::toupper(static_cast<unsigned char>(host[i])))
            return false;
    return true;
}

} // namespace

void EnumLocalAccounts(const TLocalAccountFiles& files, const EnumProgress& progress,
                       const EnumFound& found) {
    const UidRange uids = ReadUidRange(files.loginDefs);
    const std::set<std::string> shells = ReadShells(files.shells);
    const std::map<std::string, ShadowEntry> shadowFile =
        files.shadow.empty() ? std::map<std::string, ShadowEntry>{} : ReadShadowFile(files.shadow);
    for (const Account& account : ReadAccounts(files.passwd)) {
        if (account.name.empty() || account.uid < uids.min || account.uid > uids.max ||
            !LoginShell(account.shell, shells))
            continue;
        // progress sees every normal login account, even a locked one that found will skip.
        if (progress && !progress(account.name))
            return;
        ShadowEntry shadow;
        bool known = false;
        // Without a shadow file each name is looked up in the system database. An account with no
        // readable entry counts as not locked.
        if (files.shadow.empty()) {
            known = ShadowOfDatabase(account.name, shadow);
        } else if (const auto it = shadowFile.find(account.name); it != shadowFile.end()) {
            shadow = it->second;
            known = true;
        }
        if (known && Locked(shadow))
            continue;
        // The full name ends at the first comma, so "Ann Lee,Room 4" gives "Ann Lee"; with no
        // comma, npos keeps the whole field.
        const std::string fullName = account.gecos.substr(0, account.gecos.find(','));
        if (found && !found(account.name, fullName))
            return;
    }
}

void EnumNetUsers(const std::string& server, const EnumProgress& progress, const EnumFound& found) {
    // Another server's name ends the call with no callback at all.
    if (!server.empty() && !SameHost(server, LocalHostName()))
        return;
    EnumLocalAccounts(TLocalAccountFiles{}, progress, found);
}

} // namespace horalis
