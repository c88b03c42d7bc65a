#include "protector/ChromiumSessionFile.h"

#include "core/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

namespace horalis {
namespace {

enum Command : std::uint8_t {
    SetTabWindow = 0,
    SetTabIndexInWindow = 2,
    TabNavigationPathPrunedFromBack = 5,
    UpdateTabNavigation = 6,
    SetSelectedNavigationIndex = 7,
    SetSelectedTabInIndex = 8,
    SetWindowBounds3 = 14,
    TabClosed = 16,
    WindowClosed = 17,
    TabNavigationPathPruned = 24,
};

struct Navigation {
    std::string url;
    std::string title;
};

struct Tab {
    std::int32_t window = -1;
    std::int32_t indexInWindow = -1;
    std::optional<std::int32_t> selectedNavigation;
    std::map<std::int32_t, Navigation> navigations;
};

struct Window {
    SessionWindow bounds;
    std::int32_t selectedTab = 0;
    std::size_t order = 0;
};

// Little-endian fields of one payload; every read is bounds-checked.
class Payload {
public:
    explicit Payload(std::string_view bytes) : m_bytes(bytes) {}

    bool Int32(std::int32_t& value) {
        if (m_bytes.size() - m_position < 4)
            return false;
        std::uint32_t raw = 0;
        for (int i = 3; i >= 0; --i)
            raw = (raw << 8) | static_cast<unsigned char>(m_bytes[m_position + i]);
        value = static_cast<std::int32_t>(raw);
        m_position += 4;
        return true;
    }

    // A pickled string: 32-bit length (in units), the units, padding to 4.
    bool String(std::string& value, std::size_t unitSize) {
        std::int32_t length = 0;
        if (!Int32(length) || length < 0)
            return false;
        const std::size_t bytes = static_cast<std::size_t>(length) * unitSize;
        if (bytes > m_bytes.size() - m_position)
            return false;
        const auto raw = m_bytes.substr(m_position, bytes);
        m_position += (bytes + 3) & ~std::size_t(3);
        if (m_position > m_bytes.size())
            m_position = m_bytes.size();
        value = unitSize == 1 ? std::string(raw) : Utf16ToUtf8(raw);
        return true;
    }

private:
    static std::string Utf16ToUtf8(std::string_view raw) {
        std::string out;
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
            std::uint32_t unit =
                static_cast<unsigned char>(raw[i]) | (static_cast<unsigned char>(raw[i + 1]) << 8);
            if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < raw.size()) {
                const std::uint32_t low = static_cast<unsigned char>(raw[i + 2]) |
                                          (static_cast<unsigned char>(raw[i + 3]) << 8);
                if (low >= 0xDC00 && low < 0xE000) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            AppendUtf8(out, unit);
        }
        return out;
    }

    std::string_view m_bytes;
    std::size_t m_position = 0;
};

void SetError(std::string* error, const char* text) {
    if (error)
        *error = text;
}

} // namespace

bool ChromiumSessionFile::Parse(std::string_view bytes, std::vector<SessionWindow>& windows,
                                std::string* error) {
    windows.clear();
    if (bytes.size() < 8 || bytes.substr(0, 4) != "SNSS") {
        SetError(error, "not a session file");
        return false;
    }
    std::int32_t version = 0;
    Payload header(bytes.substr(4, 4));
    header.Int32(version);
    if (version < 1 || version > 4) {
        SetError(error, "unknown session file version");
        return false;
    }

    std::map<std::int32_t, Tab> tabs;
    std::map<std::int32_t, Window> windowsById;
    auto windowFor = [&](std::int32_t id) -> Window& {
        auto [entry, added] = windowsById.try_emplace(id);
        if (added)
            entry->second.order = windowsById.size();
        return entry->second;
    };

    std::size_t position = 8;
    while (bytes.size() - position >= 3) {
        const std::size_t size = static_cast<unsigned char>(bytes[position]) |
                                 (static_cast<unsigned char>(bytes[position + 1]) << 8);
        if (size == 0 || size > bytes.size() - position - 2)
            break; // cut short while being written: keep what came before
        const auto command = static_cast<std::uint8_t>(bytes[position + 2]);
        Payload payload(bytes.substr(position + 3, size - 1));
        position += 2 + size;

        std::int32_t a = 0;
        std::int32_t b = 0;
        switch (command) {
        case SetTabWindow:
            if (payload.Int32(a) && payload.Int32(b)) {
                tabs[b].window = a;
                windowFor(a);
            }
            break;
        case SetTabIndexInWindow:
            if (payload.Int32(a) && payload.Int32(b))
                tabs[a].indexInWindow = b;
            break;
        case SetSelectedNavigationIndex:
            if (payload.Int32(a) && payload.Int32(b))
                tabs[a].selectedNavigation = b;
            break;
        case SetSelectedTabInIndex:
            if (payload.Int32(a) && payload.Int32(b))
                windowFor(a).selectedTab = b;
            break;
        case TabNavigationPathPrunedFromBack:
            // Navigations from `b` on are gone.
            if (payload.Int32(a) && payload.Int32(b)) {
                auto& navigations = tabs[a].navigations;
                navigations.erase(navigations.lower_bound(b), navigations.end());
            }
            break;
        case TabNavigationPathPruned: {
            // `count` navigations from `b` on are gone; later ones move down.
            // The end of the gap is worked out in 64 bits: `b + count` may
            // pass the 32-bit range, and then nothing after `b` is left.
            std::int32_t count = 0;
            if (payload.Int32(a) && payload.Int32(b) && payload.Int32(count) && count > 0) {
                auto& navigations = tabs[a].navigations;
                const std::int64_t gapEnd = std::int64_t{b} + count;
                std::map<std::int32_t, Navigation> kept;
                for (auto& [index, navigation] : navigations) {
                    if (index < b)
                        kept[index] = std::move(navigation);
                    else if (index >= gapEnd)
                        kept[index - count] = std::move(navigation); // >= b: no overflow
                }
                navigations = std::move(kept);
            }
            break;
        }
        case UpdateTabNavigation: {
            // A pickle: its size, then tab, index, URL, title, ...
            std::int32_t pickleSize = 0;
            Navigation navigation;
            if (payload.Int32(pickleSize) && payload.Int32(a) && payload.Int32(b) &&
                payload.String(navigation.url, 1)) {
                payload.String(navigation.title, 2);
                tabs[a].navigations[b] = std::move(navigation);
            }
            break;
        }
        case SetWindowBounds3: {
            std::int32_t x = 0, y = 0, width = 0, height = 0;
            if (payload.Int32(a) && payload.Int32(x) && payload.Int32(y) && payload.Int32(width) &&
                payload.Int32(height)) {
                auto& window = windowFor(a).bounds;
                window.hasBounds = true;
                window.x = x;
                window.y = y;
                window.width = width;
                window.height = height;
            }
            break;
        }
        case TabClosed:
            if (payload.Int32(a))
                tabs.erase(a);
            break;
        case WindowClosed:
            if (payload.Int32(a))
                windowsById.erase(a);
            break;
        default:
            break;
        }
    }

    std::vector<std::pair<std::size_t, SessionWindow>> ordered;
    for (auto& [id, window] : windowsById) {
        SessionWindow result = window.bounds;
        const Tab* selected = nullptr;
        for (const auto& [tabId, tab] : tabs) {
            if (tab.window != id)
                continue;
            ++result.tabCount;
            // The selected one, else the leftmost.
            const bool isSelected = tab.indexInWindow == window.selectedTab;
            if (selected == nullptr || isSelected ||
                (selected->indexInWindow != window.selectedTab &&
                 tab.indexInWindow < selected->indexInWindow))
                selected = &tab;
        }
        if (selected != nullptr && !selected->navigations.empty()) {
            auto navigation = selected->navigations.end();
            if (selected->selectedNavigation)
                navigation = selected->navigations.find(*selected->selectedNavigation);
            if (navigation == selected->navigations.end())
                navigation = std::prev(selected->navigations.end());
            result.url = navigation->second.url;
            result.title = navigation->second.title;
        }
        if (result.tabCount > 0)
            ordered.emplace_back(window.order, std::move(result));
    }
    std::sort(ordered.begin(), ordered.end(),
              [](const auto& l, const auto& r) { return l.first < r.first; });
    for (auto& entry : ordered)
        windows.push_back(std::move(entry.second));
    return true;
}

} // namespace horalis
