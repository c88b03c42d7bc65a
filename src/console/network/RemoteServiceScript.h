#pragma once

#include <string>
#include <vector>

namespace horalis {

// The one shell script the console runs on a Linux PC to drive a service
// there, whatever manager the PC has: systemd where it runs, else an s6
// supervision tree found in one of the scan folders named. The script is
// fixed text; everything that varies reaches it as quoted arguments.
class TRemoteServiceScript {
public:
    enum class Verb { Status, Register, Start, Stop, Remove, PrepareFolder, Commit, RemoveFiles };

    struct Request {
        Verb verb = Verb::Status;
        std::string serviceName;
        // Folders where an s6-svscan may run, the first one that does wins.
        std::vector<std::string> scanFolders;
        // Register: the systemd unit and the s6 run script.
        std::string unitText;
        std::string runText;
        // PrepareFolder, Commit, RemoveFiles: the program folder and (Commit,
        // RemoveFiles) the file names in it; Commit renames ".NAME.part" to NAME.
        std::string folder;
        std::vector<std::string> files;
    };

    // The command line for the PC's login shell: "sh -c SCRIPT horalis ARGS".
    static std::string Command(const Request& request);

    // Exit codes of the script beyond 0 (done).
    static constexpr int NoServiceManager = 3;
    static constexpr int NotSupervisedInTime = 4;
};

} // namespace horalis
