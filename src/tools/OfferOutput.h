#pragma once

#include "core/TimeTemplate.h"

#include <ostream>
#include <string>

namespace horalis::tools {

// One template offer as the server makes it, for "fetch" (the look-up in the
// database) and "server get" (the server's answer): "KIND: Y NAME revision N
// (template ID)", or "KIND: N" followed by `absence` in brackets when given;
// with `json`, the member "KIND" (null when nothing is offered). A template
// as the server sends it carries no key: then the key is left out (null).
void PrintOffer(std::ostream& out, const char* kind, bool found, const TTimeTemplate& t,
                const std::string& absence, bool json);

} // namespace horalis::tools
