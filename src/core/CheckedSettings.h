#pragma once

#include "core/IniFile.h"

#include <string>
#include <string_view>
#include <vector>

namespace horalis {

// Reads a program's settings with the values each key allows, and keeps
// what was wrong in the administrator's terms: the file, the line and the
// key. Warnings are lines that mean nothing (they are ignored); errors are
// values that cannot be used (the default stands in for them, and a daemon
// refuses to start on them).
class CheckedSettings {
public:
    explicit CheckedSettings(const IniFile& file);

    // The value when the key is there and reads as a number from `low` to
    // `high`; else `defaultValue`, with an error when the key held anything.
    int Integer(std::string_view section, std::string_view key, int defaultValue, int low,
                int high);
    // 0/1 (any number), "true"/"false"; else as Integer.
    bool Bool(std::string_view section, std::string_view key, bool defaultValue);
    std::string String(std::string_view section, std::string_view key,
                       std::string_view defaultValue) const;
    // Adds an error of the caller's about `key`'s value.
    void Refuse(std::string_view section, std::string_view key, const std::string& why);

    const IniFile& File() const { return m_file; }
    const std::vector<std::string>& Warnings() const { return m_warnings; }
    const std::vector<std::string>& Errors() const { return m_errors; }

private:
    std::string Where(std::string_view section, std::string_view key) const;

    const IniFile& m_file;
    std::vector<std::string> m_warnings;
    std::vector<std::string> m_errors;
};

} // namespace horalis
