#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace horalis {

// The status lines of one PC (or user) in a file of its own, written when the
// console was started with "Debug-All" or "Debug-" followed by that name.
class StatusLog {
public:
    // Remembers the switches of the command line ("/Debug-All", "-debug-PC7":
    // introduced by a slash or a dash, letter case ignored). Called once by
    // the program's entry before any list is loaded.
    static void SetCommandLine(const std::vector<std::string>& arguments);
    static bool WantedFor(std::string_view name);

    // The file for `name` in the temporary folder. Characters that would lead
    // out of that folder or into another file are replaced, so a name
    // reported by the network can only ever name a file there.
    static std::string FileFor(std::string_view name);

    bool Enabled() const { return m_enabled; }
    const std::string& File() const { return m_file; }
    // Points the log at `name`'s file, deletes an old one, and switches it on
    // when the command line asks for this name.
    void Reset(std::string_view name);
    void SetEnabled(bool enabled) { m_enabled = enabled; }

    // "dd/mm/yyyy hh:mm:ss   text", appended; an empty text starts the file
    // afresh. Nothing when the log is off; a file that cannot be written is
    // not an error of the operation being logged.
    void Write(std::string_view text) const;

private:
    bool m_enabled = false;
    std::string m_file;
};

} // namespace horalis
