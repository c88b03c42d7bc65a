#pragma once

#include "core/TimeTemplate.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace horalis {

// The console's templates in memory, in load or insertion order. Owns its
// items: removing one frees it.
class TTemplates {
public:
    TTemplates() = default;
    virtual ~TTemplates() = default;
    TTemplates(const TTemplates&) = delete;
    TTemplates& operator=(const TTemplates&) = delete;

    int Count() const { return static_cast<int>(m_items.size()); }
    // Null for an index outside 0 ... Count()-1.
    TTimeTemplate* Items(int index) const;

    // The first match, or null. Names and descriptions compare exactly
    // (case-sensitive).
    TTimeTemplate* FindByName(std::string_view name) const;
    TTimeTemplate* FindByNameAndDesc(std::string_view name, std::string_view desc) const;
    bool Exists(std::string_view name, std::string_view desc) const {
        return FindByNameAndDesc(name, desc) != nullptr;
    }
    TTimeTemplate* FindByID(std::int32_t id) const;

    // Appends a copy (Assign) of `source`; the caller keeps its own.
    void AddCopy(const TTimeTemplate& source);
    // Appends `item`; the list takes ownership.
    void Add(std::unique_ptr<TTimeTemplate> item);
    // A template with the defaults, not added.
    std::unique_ptr<TTimeTemplate> NewTemplate() const;

    // Remove and free the first match; nothing when none matches.
    void RemoveByNameAndDesc(std::string_view name, std::string_view desc);
    void RemoveByID(std::int32_t id);
    void Clear() { m_items.clear(); }

protected:
    std::vector<std::unique_ptr<TTimeTemplate>> m_items;
};

} // namespace horalis
