#pragma once

#include <string>
#include <vector>

namespace horalis::test {

struct RunResult {
    int status = -1; // exit code, or 128 + signal
    std::string out;
    std::string err;
};

// Starts `program` with `args`, stdin from /dev/null and stdout and stderr
// appended to the given files; `environment` entries "NAME=value" are added to
// ours. The child's pid, or -1 when it cannot be started.
long SpawnProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& environment, const std::string& outFile,
                  const std::string& errFile);

// Runs `program` with `args` to its end, stdin from /dev/null and stdout and
// stderr captured through files in `scratchFolder` (so no pipe can fill up and
// stall it). `environment` entries "NAME=value" are added to ours.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& scratchFolder,
                     const std::vector<std::string>& environment = {});

} // namespace horalis::test
