#pragma once

#include <string>
#include <vector>

namespace horalis::test {

struct RunResult {
    int status = -1; // exit code, or 128 + signal
    std::string out;
    std::string err;
};

// Runs `program` with `args` to its end, stdin from /dev/null and stdout and
// stderr captured through files in `scratchFolder` (so no pipe can fill up and
// stall it). `environment` entries "NAME=value" are added to ours.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& scratchFolder,
                     const std::vector<std::string>& environment = {});

} // namespace horalis::test
