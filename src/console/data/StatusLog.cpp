/*
 * Keeps per-name debug logs. SetCommandLine fills one process-wide switch set, guarded by a mutex,
 * and WantedFor consults it. FileFor turns a name into a file name in the temporary folder. Each
 * StatusLog is pointed at a name by Reset and then appends one time-stamped line per Write,
 * opening the file anew each time.
 */
#include "console/data/StatusLog.h"

#include "console/data/DateTime.h"
#include "console/data/TextCase.h"

#include <filesystem>
#include <fstream>
#include <mutex>

namespace horalis {
namespace {

struct Switches {
    std::mutex lock;
    bool all = false;
    std::vector<std::string> names; // upper-cased
};

Switches& TheSwitches() {
    // A function-local static, built on first use and shared by every instance.
    static Switches switches;
    return switches;
}

} // namespace

void StatusLog::SetCommandLine(const std::vector<std::string>& arguments) {
    Switches& switches = TheSwitches();
    std::lock_guard guard(switches.lock);
    switches.all = false;
    switches.names.clear();
    constexpr std::string_view prefix = "DEBUG-";
    for (const std::string& argument : arguments) {
        if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-'))
            continue;
        // Example: "-debug-PC7" gives the word "DEBUG-PC7", so "PC7" is stored. A bare "-Debug-"
        // leaves an empty rest and is ignored.
        const std::string word = UpperCaseText(std::string_view(argument).substr(1));
        if (word.compare(0, prefix.size(), prefix) != 0)
            continue;
        const std::string rest = word.substr(prefix.size());
        if (rest == "ALL")
            switches.all = true;
        else if (!rest.empty())
            switches.names.push_back(rest);
    }
}

bool StatusLog::WantedFor(std::string_view name) {
    Switches& switches = TheSwitches();
    std::lock_guard guard(switches.lock);
    if (switches.all)
        return true;
    const std::string upper = UpperCaseText(name);
    for (const std::string& wanted : switches.names)
        if (wanted == upper)
            return true;
    return false;
}

std::string StatusLog::FileFor(std::string_view name) {
    std::string safe;
    for (const char c : name) {
        // Letters, digits, '-', '_' and bytes from 0x80 up are kept. A dot is kept only after the
        // first character, so ".." becomes "_." and "a/b" becomes "a_b".
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                             (c == '.' && !safe.empty()) ||
                             static_cast<unsigned char>(c) >= 0x80;
        safe += allowed ? c : '_';
    }
    // An empty name becomes "_", so its file is "_.log".
    if (safe.empty())
        safe.push_back('_');
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error)
        folder = "/tmp";
    safe.append(".log");
    return (folder / safe).string();
}

void StatusLog::Reset(std::string_view name) {
    m_file = FileFor(name);
    std::error_code ignored;
    std::filesystem::remove(m_file, ignored);
    m_enabled = WantedFor(name);
}

void StatusLog::Write(std::string_view text) const {
    if (!m_enabled || m_file.empty())
        return;
    std::error_code ignored;
    // An empty text, or a file that does not exist yet, truncates instead of appending.
    const bool append = !text.empty() && std::filesystem::exists(m_file, ignored);
    std::ofstream out(m_file, append ? std::ios::app : std::ios::trunc);
    out << DateTimeText(Now()) << "   " << text << '\n';
}

} // namespace horalis
