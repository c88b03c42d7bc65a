#pragma once

#include <string>

namespace horalis::platform {

// Who may read and write a file, beyond what GrantEveryoneAccess opens up.

// True when users other than the owner (and its group) may read the file.
bool IsReadableByOthers(const std::string& path);

// Makes this process's account the owner of a file (never through a
// symbolic link), so that no one else can change its rights back. True when
// it is ours afterwards.
bool TakeOwnership(const std::string& path);

} // namespace horalis::platform
