#pragma once

#include "console/data/TextCase.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace horalis {

// The owning list under the user and the computer lists: items in load or
// insertion order, removal frees, look-up by name without regard to case.
// `Item` gives its upper-cased name as `FindKey()`. Items are shared so that
// a job working on a computer keeps it alive (see TJobTarget). Main thread
// only.
template <typename Item> class ItemList {
public:
    std::size_t Count() const { return m_items.size(); }
    // Absent for an index outside the list.
    Item* Items(std::size_t index) const {
        return index < m_items.size() ? m_items[index].get() : nullptr;
    }
    // The first item whose name equals `name` ignoring case; an empty name
    // finds nothing.
    Item* Find(std::string_view name) const {
        if (name.empty())
            return nullptr;
        const std::string key = UpperCaseText(name);
        for (const auto& item : m_items)
            if (item->FindKey() == key)
                return item.get();
        return nullptr;
    }
    bool Find(std::string_view name, Item*& found) const {
        found = Find(name);
        return found != nullptr;
    }
    // Frees every item; nothing is deleted from the database.
    void Clear() { m_items.clear(); }

    // The shared handle of an item of this list; empty for any other.
    std::shared_ptr<Item> Shared(const Item* item) const {
        for (const auto& own : m_items)
            if (own.get() == item)
                return own;
        return nullptr;
    }

    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

protected:
    Item& Append(std::shared_ptr<Item> item) {
        m_items.push_back(std::move(item));
        return *m_items.back();
    }
    void Remove(const Item* item) {
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (it->get() == item) {
                m_items.erase(it);
                return;
            }
        }
    }
    bool Contains(const Item* item) const {
        for (const auto& own : m_items)
            if (own.get() == item)
                return true;
        return false;
    }

    std::vector<std::shared_ptr<Item>> m_items;
};

} // namespace horalis
