#include "db/ConnectionSettings.h"

namespace horalis::db {

bool ConnectionSettings::IsLocalFile() const {
    return IsEmbedded() || hostName == "127.0.0.1" || hostName == "localhost" || hostName == "::1";
}

std::string ConnectionSettings::ConnectString() const {
    if (IsEmbedded())
        return databaseFile;
    // An IPv6 address goes in brackets, or its colons would end the host part.
    const bool bracket = hostName.find(':') != std::string::npos && hostName.front() != '[';
    const std::string host = bracket ? '[' + hostName + ']' : hostName;
    return host + '/' + std::to_string(port) + ':' + databaseFile;
}

} // namespace horalis::db
