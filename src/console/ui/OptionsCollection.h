#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace horalis {

class TOptionTree;
class TOptions;

// One clickable entry of an option tree. Every setter compares first and
// reports a real change to the tree, which repaints the option's row.
class TOption {
public:
    // Options are made by their collection (TOptions::Add, Insert).
    explicit TOption(TOptions* collection);
    ~TOption();
    TOption(const TOption&) = delete;
    TOption& operator=(const TOption&) = delete;

    const QString& Text() const { return m_text; }
    void SetText(const QString& text);
    // Index into the tree's images; -1 for none.
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index);
    // A disabled option cannot be selected.
    bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled);
    // What the window knows the option by; group headers carry -1.
    int Tag() const { return m_tag; }
    void SetTag(int tag);
    // Child options, to any depth.
    TOptions& Items() { return *m_items; }
    const TOptions& Items() const { return *m_items; }

    // Copies Text, ImageIndex, Enabled and Tag (not the children).
    void Assign(const TOption& source);

    TOptions* Collection() const { return m_collection; }
    // Position in its collection.
    int Index() const;

private:
    void Changed();

    TOptions* m_collection;
    QString m_text;
    int m_imageIndex = -1;
    bool m_enabled = true;
    int m_tag = 0;
    std::unique_ptr<TOptions> m_items;
};

// An ordered collection of options, owned by the tree (also when it is the
// Items of an option). A change of one option repaints its row; a change of
// the collection itself (an option added, inserted or deleted) rebuilds the
// tree. BeginUpdate/EndUpdate gather many changes into one rebuild.
class TOptions {
public:
    // `tree` may be null for options not shown anywhere; `parent` is the
    // option whose Items these are, null at the top.
    TOptions(TOptionTree* tree, TOption* parent);
    ~TOptions();
    TOptions(const TOptions&) = delete;
    TOptions& operator=(const TOptions&) = delete;

    int Count() const { return static_cast<int>(m_items.size()); }
    // Null outside 0 … Count()-1.
    TOption* Item(int index) const;
    int IndexOf(const TOption* option) const;

    // A new option at the end.
    TOption* Add();
    // A new option at `index` (clamped to 0 … Count()).
    TOption* Insert(int index);
    // Deletes the option at `index` with its children; nothing outside the range.
    void Delete(int index);
    void Clear();

    void BeginUpdate();
    void EndUpdate();

    TOptionTree* Tree() const { return m_tree; }
    TOption* ParentOption() const { return m_parent; }

private:
    friend class TOption;
    void ItemChanged(TOption& option);

    TOptionTree* m_tree;
    TOption* m_parent;
    std::vector<std::unique_ptr<TOption>> m_items;
};

} // namespace horalis
