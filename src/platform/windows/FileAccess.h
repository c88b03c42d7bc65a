#pragma once

#include <string>

namespace horalis::platform {

// Who may do what with a file, in the terms of Windows' access lists.

// True when the file's access list lets someone other than its owner, the
// system and the administrators read it.
bool AclLetsOthersRead(const std::string& path);

// Makes this process's account (the system account for the service) the
// owner of the file. True when it is ours afterwards.
bool MakeOwnedByProcessAccount(const std::string& path);

// Replaces the file's access list: the system and the administrators full
// control; every local user reads (and enters, for a folder); with
// `usersMayWrite` users may append and write too. Inheritance from the parent
// folder is cut, so nothing else stays.
bool SetEveryoneAccess(const std::string& path, bool usersMayWrite);

} // namespace horalis::platform
