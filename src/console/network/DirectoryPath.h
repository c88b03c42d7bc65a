#pragma once

#include <string>

namespace horalis {

// Where a directory search goes: the server's address for libldap and the
// distinguished name the search starts from.
struct DirectoryPath {
    std::string serverUri; // "ldap://host:port", "ldaps://host", "ldapi://%2Fpath"
    std::string host;      // the host part alone ("" for ldapi://)
    std::string base;      // "" = the server's default naming context
};

// Reads a search path: "ldap://host[:port]/base" (the scheme in any case;
// ldaps and ldapi too), or "LDAP://base" with the server of `defaultServer`
// (see DirectoryAccess::server). The part before the first '/' names a
// server unless it holds a '=' (then all of it is the base). %XX escapes in
// the base are decoded. False with `error` when no server can be told.
bool ParseDirectoryPath(const std::string& path, const std::string& defaultServer,
                        DirectoryPath& result, std::string& error);

// The address libldap takes for a server setting ("host", "host:port", or an
// address with its scheme); `host` gets the host part. "" when the text is
// not one.
std::string DirectoryServerUri(const std::string& server, std::string* host = nullptr);

// Whether a path names the directory ("LDAP:" in any case): the test for
// the "AD Root" setting.
bool IsDirectoryPath(const std::string& path);

} // namespace horalis
