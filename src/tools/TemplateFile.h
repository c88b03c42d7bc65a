#pragma once

#include "core/TimeTemplate.h"

#include <string>

namespace horalis::tools {

// Reads the template file a command was given. Throws CommandFailure:
// "cannot load FILE: REASON" when the file cannot be read, and
// "FILE: not a template file (DETAIL)" when it holds no template stream, the
// detail saying where the stream went wrong.
TTimeTemplate LoadTemplateFile(const std::string& fileName);

} // namespace horalis::tools
