#pragma once

#include <functional>
#include <string>

namespace horalis {

// What every enumerator is given: progress(item now examined) and
// found(first text, second text); either answering false ends the
// enumeration.
using EnumProgress = std::function<bool(const std::string& item)>;
using EnumFound = std::function<bool(const std::string& first, const std::string& second)>;

} // namespace horalis
