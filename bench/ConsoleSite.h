#pragma once

#include "db/ConnectionSettings.h"

#include <filesystem>
#include <string>

namespace horalis::bench {

// A console site for the benchmarks: an embedded database in `folder` with
// `computers` computers ("PC-0" …) and `users` users ("user0" …), written in
// one transaction, its "Settings.ini" and an empty "data" folder. False with
// the reason on stderr.
bool CreateConsoleSite(const std::filesystem::path& folder, int computers, int users);

} // namespace horalis::bench
