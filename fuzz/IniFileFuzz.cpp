// Parses arbitrary bytes as a settings file, reads and writes through it,
// and checks that what the object holds in memory is exactly what a fresh
// parse of its saved text reads.

#include "FuzzCheck.h"
#include "core/IniFile.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using horalis::IniFile;
using Snapshot =
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

// Names the failed check, so a finding can be read without a debugger.
Snapshot Take(const IniFile& ini) {
    Snapshot snapshot;
    for (const auto& section : ini.ReadSections())
        snapshot.emplace_back(section, ini.ReadSectionValues(section));
    return snapshot;
}

// What a written value reads back as, worked out independently of the class.
std::string Expected(std::string_view value) {
    std::string text;
    for (char c : value)
        text += (c == '\r' || c == '\n') ? ' ' : c;
    std::size_t begin = 0;
    while (begin < text.size() && static_cast<unsigned char>(text[begin]) <= 0x20)
        ++begin;
    std::size_t end = text.size();
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20)
        --end;
    return text.substr(begin, end - begin);
}

// A write that is accepted reads back at once as the value cleaned.
void WriteAndCheck(IniFile& ini, const std::string& section, const std::string& key,
                   const std::string& value) {
    if (ini.WriteString(section, key, value))
        Check(ini.ReadString(section, key, "\x01missing") == Expected(value));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    IniFile ini;
    ini.LoadFromText(text);

    // Saving without a change and parsing again reads the same.
    const Snapshot parsed = Take(ini);
    const std::string saved = ini.ToText();
    {
        IniFile again;
        again.LoadFromText(saved);
        Check(Take(again) == parsed);
        Check(again.ToText() == saved);
    }

    // Reads of whatever is there, in the ways the programs read.
    for (const auto& [section, values] : parsed) {
        Check(ini.SectionExists(section));
        for (const auto& [key, value] : values) {
            Check(ini.ValueExists(section, key));
            Check(ini.ReadString(section, key, "") == value);
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadBool(section, key, false);
        }
    }

    // Removals, which must hold across a save as well.
    std::string erased;
    std::pair<std::string, std::string> deleted;
    if (parsed.size() > 1) {
        erased = parsed[1].first;
        ini.EraseSection(erased);
        Check(!ini.SectionExists(erased));
    }
    if (!parsed.empty() && !parsed[0].second.empty()) {
        deleted = {parsed[0].first, parsed[0].second.back().first};
        ini.DeleteKey(deleted.first, deleted.second);
        Check(!ini.ValueExists(deleted.first, deleted.second));
    }

    {
        IniFile again;
        again.LoadFromText(ini.ToText());
        Check(Take(again) == Take(ini));
        if (!erased.empty())
            Check(!again.SectionExists(erased));
        if (!deleted.first.empty())
            Check(!again.ValueExists(deleted.first, deleted.second));
    }

    // Writes: to keys that exist, new keys, and names and values cut from the
    // input, which may be anything.
    std::size_t n = 0;
    for (const auto& [section, values] : parsed) {
        if (++n > 4)
            break;
        if (!values.empty())
            WriteAndCheck(ini, section, values.front().first, section + " = x");
        WriteAndCheck(ini, section, "UDP Port", std::to_string(n));
    }
    const std::string cut1(text.substr(0, std::min<std::size_t>(size, 24)));
    const std::string cut2(text.substr(size / 2, 24));
    const std::string cut3(text.substr(size / 3, 64));
    WriteAndCheck(ini, cut1, cut2, cut3);
    WriteAndCheck(ini, "Settings", cut2, cut1);
    WriteAndCheck(ini, cut2, "Port", cut3);
    ini.WriteInteger("Settings", "Debug", static_cast<int>(size));
    Check(ini.ReadInteger("Settings", "Debug", -1) == static_cast<int>(size));
    ini.WriteBool("Settings", "Networked", size % 2 == 0);
    Check(ini.ReadBool("Settings", "Networked", size % 2 != 0) == (size % 2 == 0));

    const Snapshot inMemory = Take(ini);
    IniFile reparsed;
    reparsed.LoadFromText(ini.ToText());
    Check(Take(reparsed) == inMemory);
    Check(reparsed.ReadInteger("Settings", "Debug", -1) == static_cast<int>(size));
    Check(reparsed.ReadBool("Settings", "Networked", size % 2 != 0) == (size % 2 == 0));
    return 0;
}
