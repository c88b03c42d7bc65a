/*
 * Checks and splits LDAP directory paths and server addresses into the URI libldap is given, the
 * host by which locality is judged, and the search base. ParseDirectoryPath reads the scheme,
 * decides whether the first segment names a server or already belongs to the base, and
 * percent-decodes the base. It then passes the server through DirectoryServerUri, which accepts
 * only a host with an optional port, a bracketed IPv6 address, or a restricted ldapi socket path.
 */
#include "console/network/DirectoryPath.h"

#include <cctype>

namespace horalis {
namespace {

// Longer paths are refused before any parsing.
constexpr std::size_t MaxPathLength = 2048;

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// "ldap", "ldaps" or "ldapi" with the "://" after it; "" otherwise.
std::string SchemeOf(const std::string& text, std::size_t& after) {
    const std::size_t mark = text.find("://");
    if (mark == std::string::npos)
        return {};
    const std::string scheme = Lower(text.substr(0, mark));
    if (scheme != "ldap" && scheme != "ldaps" && scheme != "ldapi")
        return {};
    after = mark + 3;
    return scheme;
}

// Returns -1 for anything that is not a hex digit, so DecodeEscapes can test both digits before
// decoding.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "OU%3DSales" decodes to "OU=Sales"; a '%' not followed by two hex digits, as in "50%", is kept
// as it stands.
std::string DecodeEscapes(const std::string& text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            decoded.push_back(
                static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
            i += 2;
        } else {
            decoded.push_back(text[i]);
        }
    }
    return decoded;
}

// A host with an optional port: a name or IPv4 address, or an IPv6 address
// in brackets. Nothing that could smuggle another part into the address.
bool ValidHostPort(const std::string& text, std::string& host) {
    if (text.empty() || text.size() > 255)
        return false;
    std::size_t portAt = std::string::npos;
    if (text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        // The host is returned without its brackets; only ":port" may follow the ']', so
        // "[::1]:636" gives host "::1" and port 636.
        host = text.substr(1, close - 1);
        for (char c : host)
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        if (close + 1 < text.size()) {
            if (text[close + 1] != ':')
                return false;
            portAt = close + 2;
        }
    } else {
        // The first colon splits host from port; any further colon falls into the port and fails
        // the digit check, so "dc1:389:1" is refused.
        const std::size_t colon = text.find(':');
        host = text.substr(0, colon);
        for (char c : host)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_')
                return false;
        if (colon != std::string::npos)
            portAt = colon + 1;
    }
    if (host.empty())
        return false;
    if (portAt == std::string::npos)
        return true;
    const std::string port = text.substr(portAt);
    // At most five digits, so stol cannot overflow; the range is 1 to 65535, so "0" and "70000"
    // are refused.
    if (port.empty() || port.size() > 5)
        return false;
    for (char c : port)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    const long number = std::stol(port);
    return number > 0 && number <= 65535;
}

// Only letters, digits, '%', '-', '.' and '_' are allowed, so a socket path's slashes must arrive
// percent-encoded (for example as %2F).
bool ValidSocketPath(const std::string& text) {
    if (text.empty() || text.size() > 255)
        return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '%' && c != '-' && c != '.' &&
            c != '_')
            return false;
    return true;
}

} // namespace

std::string DirectoryServerUri(const std::string& server, std::string* host) {
    std::size_t after = 0;
    std::string scheme = SchemeOf(server, after);
    std::string rest = scheme.empty() ? server : server.substr(after);
    if (scheme.empty())
        scheme = "ldap";
    while (!rest.empty() && rest.back() == '/')
        rest.pop_back();
    std::string hostPart;
    if (scheme == "ldapi") {
        if (!ValidSocketPath(rest))
            return {};
    } else if (!ValidHostPort(rest, hostPart)) {
        return {};
    }
    if (host)
        *host = hostPart;
    return scheme + "://" + rest;
}

bool ParseDirectoryPath(const std::string& path, const std::string& defaultServer,
                        DirectoryPath& result, std::string& error) {
    result = DirectoryPath{};
    if (path.size() > MaxPathLength) {
        error = "The directory path is too long.";
        return false;
    }
    std::size_t after = 0;
    const std::string scheme = SchemeOf(path, after);
    if (scheme.empty()) {
        error = "The directory path \"" + path + "\" does not start with LDAP://.";
        return false;
    }
    const std::string rest = path.substr(after);
    const std::size_t slash = rest.find('/');
    const std::string first = rest.substr(0, slash);
    const bool namesServer = !first.empty() && first.find('=') == std::string::npos;
    std::string server;
    if (namesServer) {
        server = scheme + "://" + first;
        result.base = slash == std::string::npos ? "" : DecodeEscapes(rest.substr(slash + 1));
    } else {
        server = defaultServer;
        result.base = DecodeEscapes(!rest.empty() && rest.front() == '/' ? rest.substr(1) : rest);
    }
    if (server.empty()) {
        error = "No directory server is set for the path \"" + path + "\".";
        return false;
    }
    result.serverUri = DirectoryServerUri(server, &result.host);
    if (result.serverUri.empty()) {
        error = "\"" + server + "\" is not a directory server address.";
        return false;
    }
    return true;
}

bool IsDirectoryPath(const std::string& path) {
    return Lower(path).find("ldap:") != std::string::npos;
}

} // namespace horalis
