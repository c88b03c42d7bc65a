#pragma once

#include <string>

namespace horalis {

// What a browser's session file says about one of its open windows: where
// it is and what its selected tab shows.
struct SessionWindow {
    bool hasBounds = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string url;   // of the selected tab's current page
    std::string title; // of that page, as the file has it (may be empty)
    int tabCount = 0;
};

} // namespace horalis
