#pragma once

#include <cstdlib>
#include <map>
#include <string>

namespace horalis::bench {

using LoadOptions = std::map<std::string, std::string>;

// "--name value" pairs from argv[first] on; a "--name" followed by another
// "--name" (or by nothing) is a switch and reads as "1".
inline LoadOptions ParseLoadOptions(int argc, char** argv, int first) {
    LoadOptions options;
    for (int i = first; i < argc; ++i) {
        const std::string name = argv[i];
        const bool hasValue = i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0;
        options[name] = hasValue ? argv[++i] : "1";
    }
    return options;
}

inline long Option(const LoadOptions& options, const char* name, long fallback) {
    const auto it = options.find(name);
    return it == options.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
}

inline std::string TextOption(const LoadOptions& options, const char* name, const char* fallback) {
    const auto it = options.find(name);
    return it == options.end() ? std::string(fallback) : it->second;
}

} // namespace horalis::bench
