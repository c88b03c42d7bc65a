#pragma once

#include <string>

namespace horalis::platform {

// Who may do what with a file, in the terms of Windows' access lists. None of
// these follows a symbolic link or junction: a path that is one is refused.

// True when the file's access list lets someone other than its owner, the
// system, the administrators and this process's account read it (an absent
// access list lets everyone in).
bool AclLetsOthersRead(const std::string& path);

// Makes this process's account (the system account for the service) the
// owner of the file. True when it is ours afterwards.
bool MakeOwnedByProcessAccount(const std::string& path);

// Replaces the file's access list: the system, the administrators and this
// process's account full control; every local user reads (and enters, for a
// folder, whose entries new files inherit); with `usersMayWrite` users may
// write and append to a file too, never delete it or change its rights.
// Inheritance from the parent folder is cut, so nothing else stays.
bool SetEveryoneAccess(const std::string& path, bool usersMayWrite);

// The same without the users: only the system, the administrators and this
// process's account may open the file (or the folder and what it holds).
bool SetPrivateAccess(const std::string& path);

} // namespace horalis::platform
