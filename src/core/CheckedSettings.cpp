/*
 * Reads settings from an IniFile while collecting messages. Warnings come from lines that are
 * neither a setting nor a section, gathered at construction. Errors record values of the wrong
 * form or out of range, each prefixed with the file, line, section, key and value. A missing or
 * empty value is never an error: Integer and Bool return the default silently, and also return the
 * default after recording an error.
 */
#include "core/CheckedSettings.h"

namespace horalis {

namespace {

// A broken line may still hold a password ("Password secret"): a would-be
// section is shown whole, anything else by its first word only.
std::string Shown(const std::string& line) {
    if (line.front() == '[')
        return line;
    // Cuts at the first space, tab or colon, so "Timeout: 5" is shown as "Timeout ...".
    const auto end = line.find_first_of(" \t:");
    return end == std::string::npos ? line : line.substr(0, end) + " ...";
}

} // namespace

CheckedSettings::CheckedSettings(const IniFile& file) : m_file(file) {
    for (const auto& line : file.BrokenLines())
        m_warnings.push_back(file.FileName() + ", line " + std::to_string(line.number) +
                             ": not a setting (name=value) nor a section ([name]): " +
                             Shown(line.text));
}

std::string CheckedSettings::Where(std::string_view section, std::string_view key) const {
    return m_file.FileName() + ", line " + std::to_string(m_file.LineOf(section, key)) + ": [" +
           std::string(section) + "] " + std::string(key) + "=" +
           m_file.ReadString(section, key, "");
}

int CheckedSettings::Integer(std::string_view section, std::string_view key, int defaultValue,
                             int low, int high) {
    // An absent key and an empty value both fall back to the default without any message.
    if (m_file.ReadString(section, key, "").empty())
        return defaultValue;
    const auto value = IniFile::IntegerValue(m_file.ReadString(section, key, ""));
    // Both bounds are inclusive: with low 1 and high 65535, "0" records an error and yields the
    // default.
    if (value && *value >= low && *value <= high)
        return *value;
    m_errors.push_back(Where(section, key) + ": not a number from " + std::to_string(low) +
                       " to " + std::to_string(high));
    return defaultValue;
}

bool CheckedSettings::Bool(std::string_view section, std::string_view key, bool defaultValue) {
    if (m_file.ReadString(section, key, "").empty())
        return defaultValue;
    if (const auto value = IniFile::BoolValue(m_file.ReadString(section, key, "")))
        return *value;
    m_errors.push_back(Where(section, key) + ": not 0 or 1");
    return defaultValue;
}

std::string CheckedSettings::String(std::string_view section, std::string_view key,
                                    std::string_view defaultValue) const {
    // Strings are returned unchecked; a caller that rejects one reports it with Refuse.
    return m_file.ReadString(section, key, defaultValue);
}

// Lets a caller record its own reason in the same located format as the built-in checks.
void CheckedSettings::Refuse(std::string_view section, std::string_view key,
                             const std::string& why) {
    m_errors.push_back(Where(section, key) + ": " + why);
}

} // namespace horalis
