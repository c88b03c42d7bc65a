#pragma once

#include "console/network/DirectoryAccess.h"

#include <functional>
#include <string>

namespace horalis {

// What an enumerator reports: the item being examined, and each find; a
// false answer from either stops the enumeration.
using EnumProgress = std::function<bool(const std::string& text)>;
using EnumFound = std::function<bool(const std::string& name, const std::string& detail)>;

// The root of directory scans: the "AD Root" setting when it names the
// directory (holds "LDAP:"), else "LDAP://" and the server's default naming
// context (just "LDAP://" when the directory cannot tell it).
std::string DirectoryScanRoot(const DirectoryAccess& access, const std::string& adRoot);

// The computers under `root`: found(host name, "") for each one with a DNS
// host name, after progress(host name). Those without one are not reported.
// A directory that cannot be searched finds nothing, or what came before
// the failure; `error` (when given) then tells why.
void EnumDirectoryComputers(const DirectoryAccess& access, const std::string& root,
                            const EnumProgress& progress, const EnumFound& found,
                            std::string* error = nullptr);

// The people under `root`: found(login name, shown name) after
// progress(shown name), where the shown name is the display name, else cn,
// else the login name. Accounts without a login name are not reported.
void EnumDirectoryUsers(const DirectoryAccess& access, const std::string& root,
                        const EnumProgress& progress, const EnumFound& found,
                        std::string* error = nullptr);

} // namespace horalis
