#include "platform/ProcessFiles.h"

#include <filesystem>
#include <system_error>

namespace horalis::platform {

std::vector<std::string> OpenFilesOfProcess(long pid) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    if (pid <= 0)
        return files;
    std::error_code code;
    const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
    for (fs::directory_iterator it(folder, code), end; !code && it != end; it.increment(code)) {
        std::error_code linkCode;
        const auto target = fs::read_symlink(it->path(), linkCode);
        // Sockets, pipes and the like read as "socket:[...]" and are not paths.
        if (!linkCode && target.is_absolute())
            files.push_back(target.string());
    }
    return files;
}

} // namespace horalis::platform
