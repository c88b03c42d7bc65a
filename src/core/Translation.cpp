/*
 * Holds the process-wide look-up function that Tr consults, and expands numbered placeholders in
 * translated patterns.
 */
#include "core/Translation.h"

#include <atomic>
#include <cstddef>

namespace horalis {
namespace {

std::atomic<TextLookup> CurrentLookup{nullptr};

} // namespace

const char* Tr(const char* msgid) {
    // "" is the catalogue's header in gettext: never look it up.
    if (msgid == nullptr || *msgid == '\0')
        return msgid;
    // Acquire pairs with the release store in SetTextLookup, so a lookup installed from another
    // thread is seen complete.
    const TextLookup lookup = CurrentLookup.load(std::memory_order_acquire);
    if (lookup == nullptr)
        return msgid;
    const char* text = lookup(msgid);
    return text != nullptr ? text : msgid;
}

void SetTextLookup(TextLookup lookup) {
    CurrentLookup.store(lookup, std::memory_order_release);
}

std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string text;
    text.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // For "{{1}", the pair yields "{", then '1' and '}' are copied as plain characters, giving
        // "{1}".
        if (c == '{' && i + 1 < pattern.size() && pattern[i + 1] == '{') {
            text += '{';
            ++i;
            continue;
        }
        // Only one digit is read, so "{0}" and "{10}" stay literal. A value is appended as is and
        // never scanned for placeholders.
        if (c == '{' && i + 2 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9' &&
            pattern[i + 2] == '}') {
            const auto index = static_cast<std::size_t>(pattern[i + 1] - '1');
            if (index < values.size()) {
                text.append(values.begin()[index]);
                i += 2;
                continue;
            }
        }
        text += c;
    }
    return text;
}

} // namespace horalis
