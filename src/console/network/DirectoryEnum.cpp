/*
 * Turns the text lines of DirectorySearch into enumerator callbacks for computers and people. Each
 * enumerator runs one search, copies its error out when asked, then walks the lines it got,
 * passing the shown text to progress and the name and detail to found through Report, and stops at
 * the first false answer.
 */
#include "console/network/DirectoryEnum.h"

#include "console/network/DirectoryPath.h"
#include "console/network/DirectorySearch.h"

#include <string_view>
#include <vector>

namespace horalis {
namespace {

// The value of a search line "name: value" when it is a line of `name`.
bool LineValue(const std::string& line, std::string_view prefix, std::string& value) {
    // Prefix match at the very start, case-sensitive: "dNSHostName: pc1.example" with
    // "dNSHostName: " gives "pc1.example". On no match, value is left untouched.
    if (line.compare(0, prefix.size(), prefix) != 0)
        return false;
    value = line.substr(prefix.size());
    return true;
}

// progress is asked first; when it declines, found is not called. An empty callback counts as an
// answer of yes.
bool Report(const EnumProgress& progress, const EnumFound& found, const std::string& shown,
            const std::string& name, const std::string& detail) {
    if (progress && !progress(shown))
        return false;
    return !found || found(name, detail);
}

} // namespace

std::string DirectoryScanRoot(const DirectoryAccess& access, const std::string& adRoot) {
    // An AD Root that does not contain "ldap:", such as "DC=example,DC=com", is ignored in favour
    // of the default naming context.
    if (!adRoot.empty() && IsDirectoryPath(adRoot))
        return adRoot;
    return "LDAP://" + DefaultNamingContext(access);
}

void EnumDirectoryComputers(const DirectoryAccess& access, const std::string& root,
                            const EnumProgress& progress, const EnumFound& found,
                            std::string* error) {
    std::vector<std::string> lines;
    std::string searchError;
    // A failed search still hands over what it found before the failure.
    DirectorySearch(access, root, "(&(objectClass=Computer))", {"dNSHostName"}, lines, false,
                    searchError);
    if (error)
        *error = searchError;
    std::string hostName;
    // Only dNSHostName lines count; each gives one report, with the host name both shown and found
    // and an empty detail.
    for (const auto& line : lines) {
        if (!LineValue(line, "dNSHostName: ", hostName))
            continue;
        if (!Report(progress, found, hostName, hostName, ""))
            return;
    }
}

void EnumDirectoryUsers(const DirectoryAccess& access, const std::string& root,
                        const EnumProgress& progress, const EnumFound& found, std::string* error) {
    std::vector<std::string> lines;
    std::string searchError;
    DirectorySearch(access, root, "(&(objectClass=User)(objectCategory=person))",
                    {"cn", "sAMAccountName", "displayName"}, lines, true, searchError);
    if (error)
        *error = searchError;
    std::string cn;
    std::string displayName;
    std::string loginName;
    // The attributes of one entry build up until the separator line, where the entry is reported
    // and the three fields are cleared for the next one.
    for (const auto& line : lines) {
        if (line == DirectorySeparatorLine()) {
            if (!loginName.empty()) {
                // With displayName empty, cn "Ann Lee" and login "alee", the shown name is "Ann
                // Lee" and found gets ("alee", "Ann Lee").
                const std::string& shown = !displayName.empty() ? displayName
                                           : !cn.empty()        ? cn
                                                                : loginName;
                if (!Report(progress, found, shown, loginName, shown))
                    return;
            }
            cn.clear();
            displayName.clear();
            loginName.clear();
        } else if (!LineValue(line, "cn: ", cn) && !LineValue(line, "displayName: ", displayName)) {
            LineValue(line, "sAMAccountName: ", loginName);
        }
    }
}

} // namespace horalis
