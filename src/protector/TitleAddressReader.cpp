#include "protector/TitleAddressReader.h"

namespace horalis {

void TitleAddressReader::ReadAddresses(std::vector<BrowserWindow>& windows, const Log&) {
    for (auto& window : windows) {
        if (window.resolved || window.pending)
            continue;
        window.address = window.pageTitle;
        window.source = Name();
        window.resolved = true;
        window.titleOnly = true;
    }
}

} // namespace horalis
