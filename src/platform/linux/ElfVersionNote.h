#pragma once

#include <string>

namespace horalis::platform {

// Reads the "Horalis" version note (type 1: major, minor, release, build)
// from an ELF file without running it; "" when there is none.
std::string ReadElfVersionNote(const std::string& fileName);

} // namespace horalis::platform
