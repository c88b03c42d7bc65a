#pragma once

#include <string>
#include <vector>

namespace horalis::platform {

// The files a process of the same user has open, as absolute paths (other
// kinds of handles left out); empty when the process is gone or hidden from us.
// How the Protector finds a browser's profile folder from its window.
std::vector<std::string> OpenFilesOfProcess(long pid);

} // namespace horalis::platform
