/*
 * Holds the data behind the option tree: each TOption owns a TOptions of children, and each
 * TOptions owns its options and knows its tree and its parent option. The setters change a field
 * only when the new value differs, then report through the collection to the tree, which repaints
 * that row outside an update. Insert, Delete and Clear wrap their change in the tree's
 * BeginUpdate/EndUpdate, so each structural change ends in a single model reset; each removed
 * option is reported before it is destroyed, so the tree can drop its selection. A collection with
 * no tree changes without reporting anything.
 */
#include "console/ui/OptionsCollection.h"

#include "console/ui/OptionTree.h"

#include <algorithm>

namespace horalis {

TOption::TOption(TOptions* collection)
    : m_collection(collection), m_items(std::make_unique<TOptions>(
                                    collection != nullptr ? collection->Tree() : nullptr, this)) {}

TOption::~TOption() = default;

void TOption::SetText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    Changed();
}

void TOption::SetImageIndex(int index) {
    if (index == m_imageIndex)
        return;
    m_imageIndex = index;
    Changed();
}

void TOption::SetEnabled(bool enabled) {
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Changed();
}

void TOption::SetTag(int tag) {
    if (tag == m_tag)
        return;
    m_tag = tag;
    Changed();
}

void TOption::Assign(const TOption& source) {
    if (&source == this)
        return;
    // Each setter reports its own change; inside an update the tree skips these repaints and the
    // rebuild at the end covers them.
    SetText(source.m_text);
    SetImageIndex(source.m_imageIndex);
    SetEnabled(source.m_enabled);
    SetTag(source.m_tag);
}

int TOption::Index() const {
    return m_collection != nullptr ? m_collection->IndexOf(this) : -1;
}

void TOption::Changed() {
    if (m_collection != nullptr)
        m_collection->ItemChanged(*this);
}

TOptions::TOptions(TOptionTree* tree, TOption* parent) : m_tree(tree), m_parent(parent) {}

// Destroyed with the tree or with the option that holds them: no rebuild.
TOptions::~TOptions() = default;

TOption* TOptions::Item(int index) const {
    if (index < 0 || index >= Count())
        return nullptr;
    return m_items[static_cast<std::size_t>(index)].get();
}

int TOptions::IndexOf(const TOption* option) const {
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [option](const auto& item) { return item.get() == option; });
    return found == m_items.end() ? -1 : static_cast<int>(found - m_items.begin());
}

TOption* TOptions::Add() {
    return Insert(Count());
}

TOption* TOptions::Insert(int index) {
    // For example, Insert(-3) puts the option first, and Insert(99) on a collection of 2 puts it
    // at 2, the end.
    index = std::clamp(index, 0, Count());
    BeginUpdate();
    auto option = std::make_unique<TOption>(this);
    TOption* added = option.get();
    m_items.insert(m_items.begin() + index, std::move(option));
    EndUpdate();
    return added;
}

void TOptions::Delete(int index) {
    TOption* option = Item(index);
    if (option == nullptr)
        return;
    BeginUpdate();
    if (m_tree != nullptr)
        m_tree->OptionRemoving(*option);
    // Erasing the owning pointer destroys the option and, with it, all of its children.
    m_items.erase(m_items.begin() + index);
    EndUpdate();
}

void TOptions::Clear() {
    if (m_items.empty())
        return;
    BeginUpdate();
    // Options are removed from the back one at a time, each reported to the tree before it is
    // destroyed.
    while (!m_items.empty()) {
        if (m_tree != nullptr)
            m_tree->OptionRemoving(*m_items.back());
        m_items.pop_back();
    }
    EndUpdate();
}

void TOptions::BeginUpdate() {
    if (m_tree != nullptr)
        m_tree->BeginUpdate();
}

void TOptions::EndUpdate() {
    if (m_tree != nullptr)
        m_tree->EndUpdate();
}

void TOptions::ItemChanged(TOption& option) {
    if (m_tree != nullptr)
        m_tree->OptionChanged(option);
}

} // namespace horalis
