#pragma once

#include "client/ClientSettings.h"
#include "client/TemplateCache.h"
#include "core/TimeTemplate.h"

#include <string>

namespace horalis {

// The template a session gets while the server gives none: the user's last
// one, else this PC's, else what the offline policy says. `reason` is the
// log line that says which and why.
struct OfflineTemplate {
    enum class Source { UserCache, PCCache, Blocking, None };
    Source source = Source::None;
    TTimeTemplate tmpl;
    std::string reason;
};

OfflineTemplate ChooseOfflineTemplate(const TemplateCache& cache, OfflinePolicy policy,
                                      const std::string& userName, const std::string& pcName);

// A restrictive template without sites: no address is allowed.
TTimeTemplate BlockingTemplate();

} // namespace horalis
