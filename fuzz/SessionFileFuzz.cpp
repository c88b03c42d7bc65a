// Browser session files are written by programs the user controls: both
// readers must take any bytes. The first byte picks the reader.
#include "protector/ChromiumSessionFile.h"
#include "protector/FirefoxSessionFile.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<horalis::SessionWindow> windows;
    if (data[0] & 1) {
        horalis::ChromiumSessionFile::Parse(bytes, windows);
    } else if (data[0] & 2) {
        horalis::FirefoxSessionFile::ParseJson(bytes, windows);
    } else {
        horalis::FirefoxSessionFile::Parse(bytes, windows);
    }
    return 0;
}
