#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace horalis {

class IniFile;

// The console's machine-level settings, kept in section "Settings" of
// Config.ini in the console's data folder, and the settings files the
// console prepares for the agent and the server.
//
// Config.ini also holds, in section "Security", the key text under which
// "Domain Password" is enciphered (DefaultKey; the product's default when
// absent) and the site's session text (SessionText), with which agents and
// server prove to each other that they belong to this site. The session text
// is made once, at random, when it is first needed, and kept; the prepared
// files carry it, so no site runs on the product's public default. Because
// of these, every file written here is readable by its owner only.
//
// Every write reads the whole file, changes its own keys, keeps everything
// else, and replaces the file atomically. Used from one thread.
class TVURedaSettings {
public:
    static constexpr const char* ConfigFileName = "Config.ini";
    static constexpr const char* Section = "Settings";

    // Installs the default key text for the process's cipher and sets the
    // defaults; nothing is read. `dataFolder` is the console's data folder
    // (a trailing separator is added); empty: the product data folder.
    explicit TVURedaSettings(std::string dataFolder = {});

    // Reads every value from `fileName` (a missing or unusable key gives its
    // default) and sets Loaded. A missing file is no error: the values stay
    // and Loaded stays false. False only when the file exists but cannot be
    // read (LastError says why). Lines and values that cannot be used are
    // listed in Warnings (file, line, key) and never stop the load.
    bool Load(const std::string& fileName);
    // Writes every value to section "Settings", in the file's usual order,
    // and the session text when one is known. False (LastError) when the
    // file cannot be read or written.
    bool Save(const std::string& fileName);
    // The agent's settings: [Settings] "UDP Port", [Server] "Hostname" and
    // "Port", [Security] SessionText, and [Security] DefaultKey when the
    // file's would differ from the console's (the agent answers the
    // console's queries under that key).
    bool SaveClientIni(const std::string& fileName);
    // The server's settings: the port as [Server] "Port", and as [Settings]
    // "Port", where the server reads it; [Security] SessionText.
    bool SaveServerIni(const std::string& fileName);

    bool AutoInstall() const { return m_autoInstall; }
    std::uint16_t UDPPort() const { return m_udpPort; }
    std::uint8_t ScanStyle() const { return m_scanStyle; }
    bool Networked() const { return m_networked; }
    int CheckFrequency() const { return m_checkFrequency; }
    const std::string& IPStart() const { return m_ipStart; }
    const std::string& IPEnd() const { return m_ipEnd; }
    const std::string& ADRoot() const { return m_adRoot; }
    const std::string& DomainName() const { return m_domainName; }
    const std::string& DomainLogin() const { return m_domainLogin; }
    // Deciphered on request; held enciphered.
    std::string DomainPassword() const;
    const std::string& ServerHost() const { return m_serverHost; }
    int ServerPort() const { return m_serverPort; }

    // Each stores its value unchanged.
    void SetAutoInstall(bool value) { m_autoInstall = value; }
    void SetUDPPort(std::uint16_t value) { m_udpPort = value; }
    void SetScanStyle(std::uint8_t value) { m_scanStyle = value; }
    void SetNetworked(bool value) { m_networked = value; }
    void SetCheckFrequency(int value) { m_checkFrequency = value; }
    void SetIPStart(const std::string& value) { m_ipStart = value; }
    void SetIPEnd(const std::string& value) { m_ipEnd = value; }
    void SetADRoot(const std::string& value) { m_adRoot = value; }
    void SetDomainName(const std::string& value) { m_domainName = value; }
    void SetDomainLogin(const std::string& value) { m_domainLogin = value; }
    // Enciphers at once (CipherError when the crypto library fails).
    void SetDomainPassword(const std::string& value);
    void SetServerHost(const std::string& value) { m_serverHost = value; }
    void SetServerPort(int value) { m_serverPort = value; }

    // With a trailing separator.
    const std::string& DataFolder() const { return m_dataFolder; }
    // The file of the last Load or Save; before them, Config.ini in the data
    // folder. The session text lives there.
    const std::string& ConfigFile() const { return m_configFile; }
    bool Loaded() const { return m_loaded; }
    const std::string& DefaultKey() const { return m_defaultKey; }
    // The site's session text: the one read by Load, else the one in
    // ConfigFile(), else a new one, stored there at once. "" when a new one
    // cannot be stored (LastError says why).
    std::string SessionText();

    // What Load found wrong, one line each: "<file>, line <n>: ...".
    const std::vector<std::string>& Warnings() const { return m_warnings; }
    const std::string& LastError() const { return m_lastError; }

private:
    void SetDefaults();
    // Writes `file` back, readable by its owner only.
    bool Write(IniFile& file);
    // The session text into [Security] of `file`; false (LastError) when
    // there is none and none can be stored.
    bool PutSessionText(IniFile& file);

    bool m_autoInstall = true;
    std::uint16_t m_udpPort = 0;
    std::uint8_t m_scanStyle = 0;
    bool m_networked = true;
    int m_checkFrequency = 1;
    std::string m_ipStart;
    std::string m_ipEnd;
    std::string m_adRoot;
    std::string m_domainName;
    std::string m_domainLogin;
    std::string m_domainPasswordHex; // as in the file: enciphered under m_defaultKey
    std::string m_serverHost;
    int m_serverPort = 0;

    std::string m_dataFolder;
    std::string m_configFile;
    bool m_loaded = false;
    std::string m_defaultKey;
    std::string m_sessionText;
    std::vector<std::string> m_warnings;
    std::string m_lastError;
};

} // namespace horalis
