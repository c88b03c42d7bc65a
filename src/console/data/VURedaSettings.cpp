/*
 * Keeps the console's settings in memory and moves them to and from INI files. Load fills the
 * fields from Config.ini, Save writes them back, and SaveClientIni and SaveServerIni copy a subset
 * into the agent's and the server's files. Every write goes through Write, which makes the file
 * owner-only before it is replaced. The session text is shared by all of these: SessionText finds
 * or creates it in ConfigFile(), which the constructor sets and each Load or Save moves.
 */
#include "console/data/VURedaSettings.h"

#include "console/data/Secrets.h"
#include "core/CheckedSettings.h"
#include "core/IniFile.h"
#include "core/TextCipher.h"
#include "core/ThisProduct.h"
#include "platform/FileSystem.h"
#include "platform/NetworkIdentity.h"

#include <filesystem>
#include <limits>
#include <optional>

namespace horalis {
namespace fs = std::filesystem;
namespace {

constexpr const char* DefaultIPAddress = "0.0.0.0";
constexpr const char* ServerSection = "Server";

// The DNS domain of a fully qualified name: what follows its first dot.
std::string DomainOf(const std::string& fqdn) {
    // Example: "pc7.office.lan" gives "office.lan"; a name without a dot gives "".
    const auto dot = fqdn.find('.');
    return dot == std::string::npos ? std::string() : fqdn.substr(dot + 1);
}

// A session text of the site's own: the product's public default is none.
bool IsSiteText(const std::string& text) {
    return !text.empty() && text != DefaultSessionText;
}

} // namespace

TVURedaSettings::TVURedaSettings(std::string dataFolder)
    : m_dataFolder(dataFolder.empty() ? ProductDataFolder() : std::move(dataFolder)),
      m_defaultKey(DefaultConsoleKey) {
    // File names can then be appended directly: "/data" becomes "/data/", and the config file
    // "/data/Config.ini".
    if (m_dataFolder.back() != '/' && m_dataFolder.back() != '\\')
        m_dataFolder += '/';
    m_configFile = m_dataFolder + ConfigFileName;
    SetSeed(m_defaultKey);
    SetDefaults();
}

void TVURedaSettings::SetDefaults() {
    m_autoInstall = true;
    m_udpPort = DefaultAgentUdpPort;
    m_scanStyle = 0;
    m_networked = true;
    m_checkFrequency = 1;
    m_ipStart = DefaultIPAddress;
    m_ipEnd = DefaultIPAddress;
    m_adRoot.clear();
    // Asks the resolver for this computer's fully qualified name; the domain default is derived
    // from it.
    m_serverHost = GetComputerFQDN();
    m_domainName = DomainOf(m_serverHost);
    m_domainLogin.clear();
    m_domainPasswordHex.clear();
    m_serverPort = DefaultServerPort;
}

bool TVURedaSettings::Load(const std::string& fileName) {
    m_warnings.clear();
    m_lastError.clear();
    // Recorded before reading, so a later SessionText looks in this file even when the load fails.
    m_configFile = fileName;
    IniFile file;
    if (!file.LoadFromFile(fileName, &m_lastError))
        return false;
    // A missing file leaves every field as it was, including Loaded.
    if (!file.FileFound())
        return true;
    CheckedSettings checked(file);

    // The key first: the domain password is enciphered under it.
    const std::string key = checked.String(SecuritySection, DefaultKeyKey, "");
    // An empty or absent key falls back to the product's default.
    m_defaultKey = key.empty() ? DefaultConsoleKey : key;
    SetSeed(m_defaultKey);

    constexpr int Smallest = std::numeric_limits<int>::min();
    constexpr int Largest = std::numeric_limits<int>::max();
    m_autoInstall = checked.Bool(Section, "Auto Install", true);
    // The range check keeps the value within 1..65535 before the cast to 16 bits, so no port
    // wraps.
    m_udpPort = static_cast<std::uint16_t>(
        checked.Integer(Section, "UDP Port", DefaultAgentUdpPort, 1, 65535));
    m_scanStyle =
        static_cast<std::uint8_t>(checked.Integer(Section, "Network Scan Style", 0, 0, 255));
    m_networked = checked.Bool(Section, "Networked", true);
    m_checkFrequency = checked.Integer(Section, "Check Frequency", 1, Smallest, Largest);
    m_ipStart = checked.String(Section, "IP Start", DefaultIPAddress);
    m_ipEnd = checked.String(Section, "IP End", DefaultIPAddress);
    m_adRoot = checked.String(Section, "AD Root", "");
    // Asked of the resolver once, and only when a default is needed.
    std::optional<std::string> thisPc;
    auto fqdn = [&thisPc]() -> const std::string& {
        if (!thisPc)
            thisPc = GetComputerFQDN();
        return *thisPc;
    };
    // ValueExists tells an absent key from an empty one: an empty value stays empty, and only an
    // absent one is derived from this computer's name.
    m_domainName = file.ValueExists(Section, "Domain Name")
                       ? checked.String(Section, "Domain Name", "")
                       : DomainOf(fqdn());
    m_domainLogin = checked.String(Section, "Domain Login", "");
    m_serverHost = file.ValueExists(Section, "Server Host")
                       ? checked.String(Section, "Server Host", "")
                       : fqdn();
    m_serverPort = checked.Integer(Section, "Server Port", DefaultServerPort, 1, 65535);

    std::vector<std::string> found; // beyond what `checked` finds
    auto where = [&](const char* section, const char* key) {
        return fileName + ", line " + std::to_string(file.LineOf(section, key)) + ": [" + section +
               "] " + key;
    };
    // The hex text is what is kept; deciphering here only tests that it can be read under the key
    // just loaded.
    m_domainPasswordHex = checked.String(Section, "Domain Password", "");
    if (!m_domainPasswordHex.empty()) {
        std::string plain = DecipherText(m_domainPasswordHex, m_defaultKey);
        if (plain.empty()) {
            // Not shown: what is there may still be most of a password.
            found.push_back(where(Section, "Domain Password") +
                            " cannot be deciphered; taken as empty");
            m_domainPasswordHex.clear();
        }
        // The trial plaintext is wiped whether or not it was usable.
        WipeSecret(plain);
    }

    const std::string sessionText = checked.String(SecuritySection, SessionTextKey, "");
    // A file carrying the public default loads as having no session text, so SessionText later
    // makes a site text and stores it.
    m_sessionText = IsSiteText(sessionText) ? sessionText : std::string();
    if (!sessionText.empty() && m_sessionText.empty())
        found.push_back(where(SecuritySection, SessionTextKey) +
                        " is the product's public default; a text of this site's own "
                        "replaces it when next needed");

    // Order of the list: the checker's warnings, then its errors, then the findings above.
    m_warnings = checked.Warnings();
    m_warnings.insert(m_warnings.end(), checked.Errors().begin(), checked.Errors().end());
    m_warnings.insert(m_warnings.end(), found.begin(), found.end());
    // A file that holds only the security texts is no configuration yet.
    m_loaded = file.SectionExists(Section);
    return true;
}

bool TVURedaSettings::Save(const std::string& fileName) {
    m_lastError.clear();
    m_configFile = fileName;
    IniFile file;
    // The file is read first so that keys this class does not own survive the rewrite.
    if (!file.LoadFromFile(fileName, &m_lastError))
        return false;
    file.WriteBool(Section, "Auto Install", m_autoInstall);
    file.WriteInteger(Section, "UDP Port", m_udpPort);
    file.WriteInteger(Section, "Network Scan Style", m_scanStyle);
    file.WriteBool(Section, "Networked", m_networked);
    file.WriteInteger(Section, "Check Frequency", m_checkFrequency);
    file.WriteString(Section, "IP Start", m_ipStart);
    file.WriteString(Section, "IP End", m_ipEnd);
    file.WriteString(Section, "AD Root", m_adRoot);
    file.WriteString(Section, "Domain Name", m_domainName);
    file.WriteString(Section, "Domain Login", m_domainLogin);
    file.WriteString(Section, "Domain Password", m_domainPasswordHex);
    file.WriteString(Section, "Server Host", m_serverHost);
    file.WriteInteger(Section, "Server Port", m_serverPort);
    // The site's text stays the one it has; a text known here goes in only
    // when the file has none.
    const std::string stored = file.ReadString(SecuritySection, SessionTextKey, "");
    // A site text already in the file is adopted over the one held here; when the file has the
    // public default or nothing, the held text is written, and with no held text the key is left
    // as it is.
    if (IsSiteText(stored))
        m_sessionText = stored;
    else if (!m_sessionText.empty())
        file.WriteString(SecuritySection, SessionTextKey, m_sessionText);
    return Write(file);
}

bool TVURedaSettings::SaveClientIni(const std::string& fileName) {
    m_lastError.clear();
    IniFile file;
    // The target file is read before the session text is looked up; that lookup may store a new
    // text in ConfigFile() before this file is written.
    if (!file.LoadFromFile(fileName, &m_lastError) || !PutSessionText(file))
        return false;
    file.WriteInteger(Section, "UDP Port", m_udpPort);
    file.WriteString(ServerSection, "Hostname", m_serverHost);
    file.WriteInteger(ServerSection, "Port", m_serverPort);
    // An absent key reads as the product default, so a console on the default key writes none.
    if (file.ReadString(SecuritySection, DefaultKeyKey, DefaultConsoleKey) != m_defaultKey)
        file.WriteString(SecuritySection, DefaultKeyKey, m_defaultKey);
    return Write(file);
}

bool TVURedaSettings::SaveServerIni(const std::string& fileName) {
    m_lastError.clear();
    IniFile file;
    if (!file.LoadFromFile(fileName, &m_lastError) || !PutSessionText(file))
        return false;
    file.WriteInteger(ServerSection, "Port", m_serverPort);
    // Where the server itself reads its port.
    file.WriteInteger(Section, "Port", m_serverPort);
    return Write(file);
}

std::string TVURedaSettings::DomainPassword() const {
    return m_domainPasswordHex.empty() ? std::string()
                                       : DecipherText(m_domainPasswordHex, m_defaultKey);
}

void TVURedaSettings::SetDomainPassword(const std::string& value) {
    m_domainPasswordHex = EncipherText(value, m_defaultKey);
}

std::string TVURedaSettings::SessionText() {
    if (!m_sessionText.empty())
        return m_sessionText;
    IniFile config;
    // A read failure gives "" with LastError set and caches nothing, so the next call tries again.
    if (!config.LoadFromFile(m_configFile, &m_lastError))
        return {};
    const std::string stored = config.ReadString(SecuritySection, SessionTextKey, "");
    if (IsSiteText(stored)) {
        m_sessionText = stored;
        return m_sessionText;
    }
    // The file holds no site text: a new random one is made and written back before it is kept.
    const std::string made = NewSessionText();
    config.WriteString(SecuritySection, SessionTextKey, made);
    // On a failed write the new text is dropped, so no prepared file gets a text that ConfigFile()
    // does not hold.
    if (!Write(config))
        return {};
    m_sessionText = made;
    return m_sessionText;
}

bool TVURedaSettings::Write(IniFile& file) {
    // An existing file loses what others may do with it before it is given
    // the secrets; a new one is created that way.
    std::error_code error;
    // A status error, such as for a missing file, skips the permission change; the owner-only mode
    // set below covers a file that is created.
    const auto status = fs::status(file.FileName(), error);
    constexpr auto othersAccess = fs::perms::group_all | fs::perms::others_all;
    if (!error && fs::exists(status) && (status.permissions() & othersAccess) != fs::perms::none) {
        fs::permissions(file.FileName(), othersAccess, fs::perm_options::remove, error);
        if (error) {
            m_lastError = "cannot make " + file.FileName() + " private: " + error.message();
            return false;
        }
    }
    file.SetNewFilePermissions(IniFile::OwnerOnly);
    return file.UpdateFile(&m_lastError);
}

bool TVURedaSettings::PutSessionText(IniFile& file) {
    // May read ConfigFile() and, when it has no site text, write a new one there first.
    const std::string text = SessionText();
    // An empty text means SessionText failed and has set LastError.
    if (text.empty())
        return false;
    file.WriteString(SecuritySection, SessionTextKey, text);
    return true;
}

} // namespace horalis
