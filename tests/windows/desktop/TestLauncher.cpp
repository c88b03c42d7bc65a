// Starts a program through the platform's Launch and stays until it is
// ended, so a test can end the launcher and watch what becomes of the child.
//
//   horalis_test_launcher OUT_FILE END_WITH_PARENT(0|1) PROGRAM ARGUMENTS...
//     writes "CHILD <pid>" (or "FAILED <reason>") to OUT_FILE.
#include "platform/Processes.h"

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    horalis::platform::LaunchSpec spec;
    spec.program = argv[3];
    spec.arguments.assign(argv + 4, argv + argc);
    spec.environment = horalis::platform::Processes().OwnEnvironment("");
    spec.endWithParent = std::string(argv[2]) == "1";
    long pid = 0;
    horalis::platform::LaunchError error;
    const bool launched = horalis::platform::Processes().Launch(spec, pid, error);
    {
        std::ofstream out(argv[1], std::ios::app);
        out << (launched ? "CHILD " + std::to_string(pid) : "FAILED " + error.text) << std::endl;
    }
    if (!launched)
        return 1;
    Sleep(INFINITE);
    return 0;
}
