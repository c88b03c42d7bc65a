#pragma once

#include "protector/SessionFileReader.h"

namespace horalis {

// Chromium and Google Chrome: each profile the browser process has open
// holds its "History" file; the newest "Sessions/Session_*" beside it is the
// running session, which gets a page's address a few seconds after it loads.
class ChromiumSessionReader final : public SessionFileReader {
public:
    ChromiumSessionReader();
    std::string Name() const override { return "Chromium session file"; }

protected:
    std::vector<std::string>
    ProfileFolders(const std::vector<std::string>& openFiles) const override;
    std::string SessionFileIn(const std::string& profileFolder) const override;
    bool ParseFile(std::string_view bytes, std::vector<SessionWindow>& windows,
                   std::string* error) const override;
};

} // namespace horalis
