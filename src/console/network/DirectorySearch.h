#pragma once

#include "console/network/DirectoryAccess.h"

#include <string>
#include <vector>

namespace horalis {

// The separator line written after each row when asked: exactly 100 '-'.
const std::string& DirectorySeparatorLine();

// Searches the subtree under `path` (see ParseDirectoryPath; an empty base
// means the server's default naming context) for `filter`, 100 entries a
// page, and appends to `lines`, for each entry, one line per requested
// attribute that it has, in the order requested: the attribute's name, ": "
// and the text of its first value (DirectoryValueText); after each entry the
// separator line when `separator` is set. Referrals are not followed.
// `filter` must be one of the program's fixed texts, never built from input.
// False with `error` when the search could not run or did not end cleanly
// (refused bind, time or result limit, referral of the whole base); `lines`
// then holds what came before the failure.
bool DirectorySearch(const DirectoryAccess& access, const std::string& path,
                     const std::string& filter, const std::vector<std::string>& attributes,
                     std::vector<std::string>& lines, bool separator, std::string& error);

// The first value of an attribute of the root DSE of `access.server`, as
// DirectoryValueText gives it; "" when it is missing or anything fails.
std::string ReadRootDSEAttribute(const DirectoryAccess& access, const std::string& attribute);

// The server's "defaultNamingContext"; servers that do not publish one but
// hold exactly one naming context give that one. "" when neither.
std::string DefaultNamingContext(const DirectoryAccess& access);

} // namespace horalis
