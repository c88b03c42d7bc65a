#pragma once

#include "protector/AddressReader.h"

namespace horalis {

// The last resort for every browser: the window's title without the
// browser's name. It names the page rather than its address (a page without
// a title shows its address there in some browsers), but it is always there.
class TitleAddressReader final : public IAddressReader {
public:
    std::string Name() const override { return "window title"; }
    void ReadAddresses(std::vector<BrowserWindow>& windows, const Log& verbose) override;
};

} // namespace horalis
