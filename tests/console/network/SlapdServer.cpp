/*
 * Builds and runs a throwaway slapd for tests. Prepare writes a cn=config LDIF (global settings,
 * optional anonymous refusal and TLS, the mdb module, the core schema plus the directory schema,
 * and one mdb database under Suffix) and a data LDIF that puts the suffix entry before the test's
 * entries. It can also write a root DSE change. slapadd and slapmodify then load these offline
 * into the folder. Start picks a free loopback port, launches slapd on it (and on an ldapi socket
 * when asked), and polls until it accepts connections, trying fresh ports up to three times.
 */
#include "SlapdServer.h"

#include "support/Waiting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

namespace horalis::test {
namespace {

namespace fs = std::filesystem;

// Fixed install paths. Missing checks the three programs, the mdb module under ModulePath and the
// core schema; OpenSsl is checked only by MakeCertificates, when TLS is asked for.
constexpr const char* Slapd = "/usr/sbin/slapd";
constexpr const char* Slapadd = "/usr/sbin/slapadd";
constexpr const char* Slapmodify = "/usr/sbin/slapmodify";
constexpr const char* ModulePath = "/usr/lib/ldap";
constexpr const char* CoreSchema = "/etc/ldap/schema/core.ldif";
constexpr const char* OpenSsl = "/usr/bin/openssl";

// The directory's attributes and classes that our searches use, with the
// directory's own OIDs; "defaultNamingContext" has one from the UUID arc,
// as it only exists for the root DSE here.
const char* const DirectorySchema = R"(dn: cn=directory,cn=schema,cn=config
objectClass: olcSchemaConfig
cn: directory
olcAttributeTypes: ( 1.2.840.113556.1.4.221 NAME 'sAMAccountName' EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
olcAttributeTypes: ( 1.2.840.113556.1.4.619 NAME 'dNSHostName' EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
olcAttributeTypes: ( 1.2.840.113556.1.4.782 NAME 'objectCategory' EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
olcAttributeTypes: ( 2.16.840.1.113730.3.1.241 NAME 'displayName' EQUALITY caseIgnoreMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
olcAttributeTypes: ( 1.2.840.113556.1.4.146 NAME 'objectSid' EQUALITY octetStringMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 SINGLE-VALUE )
olcAttributeTypes: ( 1.2.840.113556.1.4.2 NAME 'objectGUID' EQUALITY octetStringMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 SINGLE-VALUE )
olcAttributeTypes: ( 1.2.840.113556.1.4.64 NAME 'logonHours' EQUALITY octetStringMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 SINGLE-VALUE )
olcAttributeTypes: ( 1.2.840.113556.1.4.159 NAME 'accountExpires' EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )
olcAttributeTypes: ( 1.2.840.113556.1.4.96 NAME 'pwdLastSet' EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 SINGLE-VALUE )
olcAttributeTypes: ( 1.2.840.113556.1.4.868 NAME 'isCriticalSystemObject' EQUALITY booleanMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.7 SINGLE-VALUE )
olcAttributeTypes: ( 2.25.31705917861411514749312374610111213011 NAME 'defaultNamingContext' EQUALITY distinguishedNameMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 SINGLE-VALUE )
olcObjectClasses: ( 1.2.840.113556.1.5.9 NAME 'user' SUP top STRUCTURAL MUST cn MAY ( sAMAccountName $ displayName $ objectCategory $ objectSid $ objectGUID $ logonHours $ accountExpires $ pwdLastSet $ isCriticalSystemObject $ userPassword $ description ) )
olcObjectClasses: ( 1.2.840.113556.1.3.30 NAME 'computer' SUP user STRUCTURAL MAY dNSHostName )
)";

// Puts a newline after each element, so the result always ends in one; an empty element yields a
// blank line, which ends an LDIF entry.
std::string Lines(const std::initializer_list<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

bool Accepts(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

} // namespace

// Encodes the bytes as standard base64 with '=' padding on one LDIF line "attribute:: value", so
// any byte, zero included, survives. Each full group of three bytes becomes four characters, and
// one or two leftover bytes are padded. Example: "Hi" (0x48 0x69) gives n = 0x486900, indexes 18,
// 6 and 36 plus one pad, so "SGk=". Empty input gives "attribute:: " with no value.
std::string LdifBinary(const std::string& attribute, const std::string& bytes) {
    static constexpr char Alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t i = 0;
    // Written as an addition so a size below 3 cannot wrap the unsigned arithmetic; the loop ends
    // with 0, 1 or 2 bytes left for the branches below.
    for (; i + 2 < bytes.size(); i += 3) {
        // The uint8_t casts keep negative chars from sign-extending into the upper bits of n.
        const unsigned n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) |
                           std::uint8_t(bytes[i + 2]);
        text += {Alphabet[n >> 18], Alphabet[(n >> 12) & 63], Alphabet[(n >> 6) & 63],
                 Alphabet[n & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = std::uint8_t(bytes[i]) << 16;
        text += {Alphabet[n >> 18], Alphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8);
        text += {Alphabet[n >> 18], Alphabet[(n >> 12) & 63], Alphabet[(n >> 6) & 63], '='};
    }
    // The value is never folded, so even long values stay on a single line.
    return attribute + ":: " + text + "\n";
}

// Returns a message for the first thing missing, in the order slapd, slapadd, slapmodify, mdb
// module, core schema; an empty string means all are present.
std::string SlapdServer::Missing() {
    for (const char* program : {Slapd, Slapadd, Slapmodify})
        if (::access(program, X_OK) != 0)
            return std::string(program) + " is not installed";
    if (!fs::exists(fs::path(ModulePath) / "back_mdb.so"))
        return "slapd's mdb backend is not installed";
    if (!fs::exists(CoreSchema))
        return "slapd's core schema is not installed";
    return {};
}

SlapdServer::~SlapdServer() {
    Stop();
}

// Stops only when a process was started (Pid above zero), so a server never started does nothing
// here; the stop is given twenty seconds.
void SlapdServer::Stop() {
    if (m_process.Pid() > 0)
        m_process.Stop(std::chrono::seconds(20));
}

std::string SlapdServer::SocketUri() const {
    std::string uri = "ldapi://";
    for (char c : m_folder.File("ldapi"))
        uri += c == '/' ? std::string("%2F") : std::string(1, c);
    return uri;
}

std::string SlapdServer::Log() const {
    return ReadTextFile(m_folder.File("slapd.log"));
}

// Writes the LDIF files and loads them before slapd runs: config.ldif into database 0 (cn=config
// under slapd.d), data.ldif into database 1 (the mdb under db), and, when defaultNamingContext is
// set, rootdse-mod.ldif through slapmodify. Each tool runs only if the one before succeeded.
bool SlapdServer::Prepare(const std::string& entries, const Options& options, std::string& error) {
    const fs::path root = m_folder.Path();
    fs::create_directories(root / "slapd.d");
    fs::create_directories(root / "db");
    std::string config = Lines({
        "dn: cn=config",
        "objectClass: olcGlobal",
        "cn: config",
        "olcPidFile: " + (root / "slapd.pid").string(),
    });
    // Disallowing anonymous bind and requiring authentication together make the server refuse
    // anonymous operations, not just anonymous binds.
    if (options.refuseAnonymous)
        config += Lines({"olcDisallows: bind_anon", "olcRequires: authc"});
    // The certificates must exist before the config names them; if making them fails, Prepare
    // stops with openssl's message.
    if (options.tls) {
        if (!MakeCertificates(error))
            return false;
        config += Lines({"olcTLSCertificateFile: " + m_folder.File("server.pem"),
                         "olcTLSCertificateKeyFile: " + m_folder.File("server.key")});
    }
    // The leading blank line ends the cn=config entry. module{0} loads back_mdb, which the mdb
    // database below needs, and cn=schema has to come before the schema entries that follow it.
    config += "\n" + Lines({
                         "dn: cn=module{0},cn=config",
                         "objectClass: olcModuleList",
                         "cn: module{0}",
                         std::string("olcModulePath: ") + ModulePath,
                         "olcModuleLoad: back_mdb",
                         "",
                         "dn: cn=schema,cn=config",
                         "objectClass: olcSchemaConfig",
                         "cn: schema",
                         "",
                     });
    // The core schema file may begin with comments. Everything before its first "dn: " is dropped
    // so the appended text starts with an entry, and a file without any entry stops Prepare.
    const std::string core = ReadTextFile(CoreSchema);
    const std::size_t firstEntry = core.find("dn: ");
    if (firstEntry == std::string::npos) {
        error = "cannot read the core schema";
        return false;
    }
    // Core goes first because DirectorySchema's classes use cn, userPassword and description,
    // which they take from core.
    config += core.substr(firstEntry) + "\n" + DirectorySchema + "\n";
    // The mdb database is number 1, matching -n1 below. It gets a 268435456-byte (256 MiB) map, a
    // root DN that bypasses the access rules, and no size limit, so searches return every entry.
    // Anyone may read anything except userPassword, which serves only to authenticate.
    config += Lines({
        "dn: olcDatabase={1}mdb,cn=config",
        "objectClass: olcMdbConfig",
        "olcDatabase: {1}mdb",
        std::string("olcSuffix: ") + Suffix,
        "olcDbDirectory: " + (root / "db").string(),
        "olcDbMaxSize: 268435456",
        std::string("olcRootDN: ") + AdminDn,
        std::string("olcRootPW: ") + AdminPassword,
        "olcSizeLimit: unlimited",
        "olcAccess: to attrs=userPassword by anonymous auth by * none",
        "olcAccess: to * by * read",
    });
    WriteTextFile(root / "config.ldif", config);

    // The suffix's entry comes first so the test's entries below it already have a parent when
    // slapadd reads them in order. Its trailing blank line ends it, and entries is appended as
    // given.
    const std::string data = Lines({
                                 std::string("dn: ") + Suffix,
                                 "objectClass: dcObject",
                                 "objectClass: organization",
                                 "o: horalis",
                                 "dc: horalis",
                                 "",
                             }) +
                             entries;
    WriteTextFile(root / "data.ldif", data);
    // The root DSE file names an attribute of our schema, so it can only be
    // added once the schema is in place.
    WriteTextFile(root / "rootdse.ldif",
                  std::string("dn:\ndefaultNamingContext: ") + Suffix + "\n");
    // olcRootDSE points at the file by absolute path, so the folder must stay in place while slapd
    // runs.
    WriteTextFile(root / "rootdse-mod.ldif",
                  Lines({"dn: cn=config", "changetype: modify", "add: olcRootDSE",
                         "olcRootDSE: " + (root / "rootdse.ldif").string()}));

    // All tools run with the server's folder as working directory.
    const std::string scratch = root.string();
    const std::string configFolder = (root / "slapd.d").string();
    RunResult result = RunProgram(
        Slapadd, {"-n0", "-F", configFolder, "-l", (root / "config.ldif").string()}, scratch);
    // The data load uses slapadd's quick mode (-q), and only after the config load succeeded.
    if (result.status == 0)
        result = RunProgram(Slapadd,
                            {"-q", "-n1", "-F", configFolder, "-l", (root / "data.ldif").string()},
                            scratch);
    if (result.status == 0 && options.defaultNamingContext)
        result = RunProgram(Slapmodify,
                            {"-n0", "-F", configFolder, "-l", (root / "rootdse-mod.ldif").string()},
                            scratch);
    // A nonzero status here comes from the last tool that ran; the tools after it were skipped.
    if (result.status != 0) {
        error = "slapd's database could not be built: " + result.AllOutput();
        return false;
    }
    return true;
}

// An authority and a server certificate for 127.0.0.1 signed by it.
bool SlapdServer::MakeCertificates(std::string& error) {
    if (::access(OpenSsl, X_OK) != 0) {
        error = "openssl is not installed";
        return false;
    }
    const std::string scratch = m_folder.Path().string();
    const std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", m_folder.File("ca.key"), "-out", CaFile(), "-days", "2", "-subj",
         "/CN=Horalis test authority"},
        {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         m_folder.File("server.key"), "-out", m_folder.File("server.csr"), "-subj",
         "/CN=127.0.0.1"},
        {"x509", "-req", "-in", m_folder.File("server.csr"), "-CA", CaFile(), "-CAkey",
         m_folder.File("ca.key"), "-CAcreateserial", "-out", m_folder.File("server.pem"), "-days",
         "2", "-extfile", m_folder.File("server.ext")},
    };
    WriteTextFile(m_folder.File("server.ext"), "subjectAltName = IP:127.0.0.1\n");
    for (const auto& step : steps) {
        const RunResult result = RunProgram(OpenSsl, step, scratch);
        if (result.status != 0) {
            error = "openssl failed: " + result.AllOutput();
            return false;
        }
    }
    return true;
}

bool SlapdServer::Start(const std::string& entries, const Options& options, std::string& error) {
    // Kept in a member because the readiness check below depends on it.
    m_localSocket = options.localSocket;
    if (!Prepare(entries, options, error))
        return false;
    // The free port may be taken by someone else before slapd binds it: a
    // few tries with fresh ports.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each attempt takes a fresh port; m_port keeps the last one, which Port, Server and Uri
        // report.
        m_port = FreeTcpPort();
        std::string uri = "ldap://127.0.0.1:" + std::to_string(m_port) + "/";
        // -h takes a space-separated list of listen URLs, so with this slapd listens on the ldapi
        // socket as well.
        if (m_localSocket)
            uri += " " + SocketUri();
        // -d stats keeps slapd in the foreground and logs its operations into slapd.log, which Log
        // reads. A process that fails to launch moves on to the next attempt.
        if (!m_process.Start(
                Slapd, {"-F", (m_folder.Path() / "slapd.d").string(), "-h", uri, "-d", "stats"},
                m_folder.File("slapd.log")))
            continue;
        // Ready means the TCP port accepts and, with a local socket, the socket file exists.
        const auto ready = [&] {
            return Accepts(m_port) && (!m_localSocket || fs::exists(m_folder.File("ldapi")));
        };
        // The wait ends early if slapd exits, for instance when another program took the port
        // meanwhile. Success also needs slapd still running, since the port might answer for
        // someone else.
        if (WaitUntil([&] { return ready() || !m_process.Running(); }, std::chrono::seconds(30)) &&
            m_process.Running())
            return true;
        // A failed attempt is stopped before the next one starts, and after three failures the
        // error carries slapd's log.
        m_process.Stop();
    }
    error = "slapd did not start: " + Log();
    return false;
}

} // namespace horalis::test
