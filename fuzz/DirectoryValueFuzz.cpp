// Any directory server decides the bytes of the values we show and of the
// paths an administrator pastes: takes any bytes as the value of one of the
// attributes whose texts differ, and as a search path.
//
// Input: one byte choosing the attribute, then the value (or path).
//
// Checked beyond not crashing: a value text is bounded, holds no control
// characters, and a SID or GUID text has its fixed shape; a path that is
// accepted gives a server address of ours.
#include "FuzzCheck.h"
#include "console/network/DirectoryPath.h"
#include "console/network/DirectoryValues.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace horalis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static constexpr const char* Attributes[] = {"objectSid",      "objectGUID", "pwdLastSet",
                                                 "accountExpires", "logonHours", "cn"};
    const char* attribute = Attributes[data[0] % (sizeof Attributes / sizeof Attributes[0])];
    const std::string_view value(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string text = DirectoryValueText(attribute, value);
    Check(text.size() <= MaxValueBytes + 64);
    for (unsigned char c : text)
        Check(c >= 0x20 && c != 0x7F);
    const std::string sid = SidToText(value);
    Check(sid.empty() || sid.rfind("S-1-", 0) == 0);
    const std::string guid = GuidToText(value);
    Check(guid.empty() || (guid.size() == 38 && guid.front() == '{' && guid.back() == '}'));

    DirectoryPath path;
    std::string error;
    if (ParseDirectoryPath(std::string(value), "127.0.0.1", path, error)) {
        Check(path.serverUri.rfind("ldap", 0) == 0);
        Check(path.serverUri.find('/', path.serverUri.find("://") + 3) == std::string::npos);
    } else {
        Check(!error.empty());
    }
    return 0;
}
