#pragma once

#include "core/SiteMatcher.h"
#include "core/TimeTemplate.h"
#include "protector/ChromiumSessionReader.h"
#include "protector/FirefoxSessionReader.h"

#include <functional>
#include <string>

namespace horalis {

// What the agent does itself while the Protector is kept from running (its
// user ends or stops it again and again): it ends the browsers of the
// session's user that show a blocked address, as their session files say
// (read as root), and for a restrictive template every browser of that user.
// The browser is asked to end (so it keeps its session), then killed.
// Loop thread only.
class BrowserEnforcer {
public:
    using Log = std::function<void(const std::string&)>;

    explicit BrowserEnforcer(Log log);

    // One pass for the user `userSid` under `tmpl` at a moment that the
    // template allows or not. Returns how many browsers were ended.
    int Enforce(const std::string& userSid, const TTimeTemplate& tmpl, const TSiteMatcher& sites,
                bool momentAllowed);

    // The browser (Chromium, Chrome, Edge, Brave, Vivaldi, Opera, Firefox...)
    // whose main process runs `imagePath` with `arguments`; "" when it is no
    // browser's main process (helpers and renderers are left to it).
    static std::string BrowserOf(const std::string& imagePath,
                                 const std::vector<std::string>& arguments);

private:
    Log m_log;
    ChromiumSessionReader m_chromium;
    FirefoxSessionReader m_firefox;
};

} // namespace horalis
