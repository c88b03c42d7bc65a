#include "platform/windows/FileAccess.h"

namespace horalis::platform {

// Filled in by the access-list work; until then nothing is claimed.
bool AclLetsOthersRead(const std::string&) {
    return false;
}

bool MakeOwnedByProcessAccount(const std::string&) {
    return false;
}

bool SetEveryoneAccess(const std::string&, bool) {
    return false;
}

} // namespace horalis::platform
