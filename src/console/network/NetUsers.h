#pragma once

#include "console/network/NetEnumCallbacks.h"

#include <string>

namespace horalis {

// Where this PC's accounts are read from; tests point these at files of
// their own.
struct TLocalAccountFiles {
    std::string passwd; // empty: the passwd database of the system (NSS included)
    std::string shadow; // empty: the shadow database (readable by root only)
    std::string loginDefs = "/etc/login.defs";
    std::string shells = "/etc/shells";
};

// The user accounts of `server`: progress(login) for every normal login
// account, found(login, full name) for those not locked or expired. An
// empty name, or this PC's own, means this PC; other servers' accounts are
// not listed here (they come from the directory).
void EnumNetUsers(const std::string& server, const EnumProgress& progress, const EnumFound& found);

// This PC's accounts read from `files`. Normal login accounts have a uid
// from UID_MIN to UID_MAX of login.defs and a login shell listed in the
// shells file that is not a nologin or false; the full name is the first
// part of the comment field.
void EnumLocalAccounts(const TLocalAccountFiles& files, const EnumProgress& progress,
                       const EnumFound& found);

} // namespace horalis
