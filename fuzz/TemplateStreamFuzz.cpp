// Feeds arbitrary bytes to the template stream reader. Beyond not crashing,
// a stream that loads must survive a save/load/save round trip unchanged.
#include "core/ByteStream.h"
#include "core/TimeTemplate.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace horalis;

namespace {

std::string Save(const TTimeTemplate& timeTemplate) {
    std::string bytes;
    ByteWriter writer(bytes);
    if (!timeTemplate.SaveToStream(writer))
        std::abort();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TTimeTemplate first;
    bool loaded = false;
    try {
        ByteReader reader(std::string_view(reinterpret_cast<const char*>(data), size));
        loaded = first.LoadFromStream(reader);
    } catch (const StreamReadError&) {
        return 0;
    }
    if (!loaded)
        return 0;

    const std::string saved = Save(first);
    TTimeTemplate second;
    ByteReader reader(saved);
    if (!second.LoadFromStream(reader))
        std::abort();
    if (Save(second) != saved)
        std::abort();
    return 0;
}
