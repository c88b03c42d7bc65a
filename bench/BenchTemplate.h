#pragma once

#include "core/TimeTemplate.h"

#include <string>

namespace horalis::bench {

// The templates of the load tests, the same in the database that
// `server_load populate` fills and in the reference server's answers, so both
// servers send blocks of the same size: ten sites, weekday afternoons allowed.
inline TTimeTemplate BenchTemplate(long index) {
    TTimeTemplate tmpl;
    tmpl.SetTemplateName("Bench " + std::to_string(index));
    tmpl.SetTemplateDesc("load test template");
    for (int site = 0; site < 10; ++site)
        tmpl.URLs().push_back("site" + std::to_string(site) + ".example");
    for (int day = 1; day < 6; ++day)
        for (int segment = 16; segment < 32; ++segment)
            tmpl.Days(day)->SetAllowed(segment, true);
    return tmpl;
}

} // namespace horalis::bench
