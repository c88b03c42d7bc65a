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

// The benches' options "--computers N", "--users N", "--runs N" (10,000,
// 10,000 and 3 when not given).
struct SiteOptions {
    int computers = 10000;
    int users = 10000;
    int runs = 3;
};
SiteOptions ParseSiteOptions(int argc, char** argv);

} // namespace horalis::bench
