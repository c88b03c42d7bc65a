#include "platform/linux/DirectoryRealm.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

namespace horalis::platform {
namespace {

// Both files are small; a larger one is read no further.
constexpr std::size_t MaxFileSize = 256 * 1024;

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string ReadBounded(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file)
        return "";
    std::string text(MaxFileSize, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

std::string FileFromEnvironment(const char* variable, const char* standard) {
    const char* chosen = std::getenv(variable);
    return chosen != nullptr && *chosen != '\0' ? chosen : standard;
}

// Calls `entry(section, key, value)` for each "key = value" line outside
// braces; sections as "[name]", comments after '#' or ';' at a line's start.
// Both files share this much of their form.
void ForEachEntry(
    const std::string& text,
    const std::function<void(const std::string&, const std::string&, const std::string&)>& entry) {
    std::istringstream lines(text);
    std::string line;
    std::string section;
    int depth = 0; // krb5.conf nests relations in braces
    while (std::getline(lines, line)) {
        line = Trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line[0] == '[') {
            const auto close = line.find(']');
            section = close == std::string::npos ? "" : Lower(Trimmed(line.substr(1, close - 1)));
            depth = 0;
            continue;
        }
        if (line[0] == '}') {
            depth = std::max(0, depth - 1);
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const auto key = Lower(Trimmed(line.substr(0, equals)));
        const auto value = Trimmed(line.substr(equals + 1));
        if (value == "{") {
            ++depth;
            continue;
        }
        if (depth == 0)
            entry(section, key, value);
    }
}

} // namespace

std::string DnsDomainName(const std::string& name) {
    std::string domain = Lower(Trimmed(name));
    if (!domain.empty() && domain.back() == '.')
        domain.pop_back();
    if (domain.empty() || domain.size() > 253)
        return "";
    std::size_t label = 0;
    for (const char c : domain) {
        if (c == '.') {
            if (label == 0)
                return "";
            label = 0;
            continue;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_')
            return "";
        if (++label > 63)
            return "";
    }
    return label == 0 ? "" : domain;
}

std::string RealmFromKrb5Conf(const std::string& text) {
    std::string realm;
    ForEachEntry(text,
                 [&](const std::string& section, const std::string& key, const std::string& value) {
                     if (realm.empty() && section == "libdefaults" && key == "default_realm")
                         realm = value;
                 });
    return DnsDomainName(realm);
}

std::string DomainFromSssdConf(const std::string& text) {
    std::string first;
    ForEachEntry(text,
                 [&](const std::string& section, const std::string& key, const std::string& value) {
                     if (first.empty() && section == "sssd" && key == "domains")
                         first = Trimmed(value.substr(0, value.find(',')));
                 });
    if (first.empty())
        return "";
    // The domain's own section may name its DNS domain or its realm; the
    // section's name is often just a label. The DNS domain is what DNS knows.
    const std::string ownSection = "domain/" + Lower(first);
    std::string adDomain;
    std::string realm;
    ForEachEntry(text,
                 [&](const std::string& section, const std::string& key, const std::string& value) {
                     if (section != ownSection)
                         return;
                     if (key == "ad_domain" && adDomain.empty())
                         adDomain = value;
                     else if (key == "krb5_realm" && realm.empty())
                         realm = value;
                 });
    for (const auto& candidate : {adDomain, realm, first}) {
        if (const auto domain = DnsDomainName(candidate); !domain.empty())
            return domain;
    }
    return "";
}

std::string DirectoryDomain() {
    const auto realm =
        RealmFromKrb5Conf(ReadBounded(FileFromEnvironment("HORALIS_KRB5_CONF", "/etc/krb5.conf")));
    if (!realm.empty())
        return realm;
    return DomainFromSssdConf(
        ReadBounded(FileFromEnvironment("HORALIS_SSSD_CONF", "/etc/sssd/sssd.conf")));
}

} // namespace horalis::platform
