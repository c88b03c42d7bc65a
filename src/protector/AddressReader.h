#pragma once

#include "protector/BrowserWindow.h"

#include <functional>
#include <string>
#include <vector>

namespace horalis {

// One way of learning which address a browser window shows. Readers are
// asked in order of trust; each reads the windows it can and leaves the
// others to the next one, so a browser or a way of reading is added by
// adding a reader.
class IAddressReader {
public:
    using Log = std::function<void(const std::string&)>;

    virtual ~IAddressReader() = default;

    virtual std::string Name() const = 0;
    // Sets `address` and `resolved` (or `pending`) on those of `windows`
    // that it can read; never touches a window that is resolved or pending.
    // `verbose` receives detail lines.
    virtual void ReadAddresses(std::vector<BrowserWindow>& windows, const Log& verbose) = 0;
};

} // namespace horalis
