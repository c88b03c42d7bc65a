/*
 * Keeps an owning vector of templates, searched linearly from the front. Finders return a raw
 * pointer into the list, which stays valid until that item is removed or the list is cleared.
 */
#include "console/data/Templates.h"

#include <algorithm>

namespace horalis {

TTimeTemplate* TTemplates::Items(int index) const {
    // Checked against Count, so a negative or past-end index gives null instead of reading outside
    // the vector.
    if (index < 0 || index >= Count())
        return nullptr;
    return m_items[static_cast<std::size_t>(index)].get();
}

TTimeTemplate* TTemplates::FindByName(std::string_view name) const {
    for (const auto& item : m_items)
        if (item->TemplateName() == name)
            return item.get();
    return nullptr;
}

TTimeTemplate* TTemplates::FindByNameAndDesc(std::string_view name, std::string_view desc) const {
    for (const auto& item : m_items)
        if (item->TemplateName() == name && item->TemplateDesc() == desc)
            return item.get();
    return nullptr;
}

TTimeTemplate* TTemplates::FindByID(std::int32_t id) const {
    const std::int64_t wanted = id; // sign-extended
    for (const auto& item : m_items)
        if (item->TemplateID() == wanted)
            return item.get();
    return nullptr;
}

void TTemplates::AddCopy(const TTimeTemplate& source) {
    // The copy starts from NewTemplate's defaults and is then filled by Assign.
    auto copy = NewTemplate();
    copy->Assign(source);
    m_items.push_back(std::move(copy));
}

void TTemplates::Add(std::unique_ptr<TTimeTemplate> item) {
    // A null pointer is dropped, so the finders can dereference every stored item.
    if (item)
        m_items.push_back(std::move(item));
}

std::unique_ptr<TTimeTemplate> TTemplates::NewTemplate() const {
    return std::make_unique<TTimeTemplate>();
}

void TTemplates::RemoveByNameAndDesc(std::string_view name, std::string_view desc) {
    // find_if stops at the first match, so any duplicates by name and description stay in the
    // list.
    const auto found = std::find_if(m_items.begin(), m_items.end(), [&](const auto& item) {
        return item->TemplateName() == name && item->TemplateDesc() == desc;
    });
    if (found != m_items.end())
        m_items.erase(found);
}

void TTemplates::RemoveByID(std::int32_t id) {
    const std::int64_t wanted = id;
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [&](const auto& item) { return item->TemplateID() == wanted; });
    if (found != m_items.end())
        m_items.erase(found);
}

} // namespace horalis
