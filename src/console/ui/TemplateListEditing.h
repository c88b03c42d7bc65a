#pragma once

#include <cstdint>
#include <vector>

class QWidget;

namespace horalis {

class TTemplateList;
class TTemplates;
class TTimeTemplate;
struct TTemplateData;

// Add, Edit and Delete on a template list shown over a template store, as
// the templates dialog and the setup wizard both offer them. The store
// changes at once, except that a stored template (one with an ID) that is
// deleted is only noted in DeletedIDs: the owner deletes it from the
// database when it saves, so a cancel keeps it. A template added since the
// store was loaded (ID -1) is simply dropped again.
class TTemplateListEditing {
public:
    // `dialogParent` owns the editor and message boxes.
    TTemplateListEditing(TTemplateList& list, TTemplates& store, QWidget* dialogParent);

    // Fills the list from the store, sorted.
    void Load();

    // Each runs the template editor (Add, Edit) or works on the selected
    // rows; true when the list changed.
    bool Add();
    // Exactly one row selected.
    bool Edit();
    bool Delete();

    const std::vector<std::int32_t>& DeletedIDs() const { return m_deletedIDs; }

    // A row for `item`.
    static TTemplateData RowDataOf(const TTimeTemplate& item);

private:
    // Sorts the list and selects the row of `name` and `description`.
    void SortAndSelect(const TTemplateData& data);

    TTemplateList& m_list;
    TTemplates& m_store;
    QWidget* m_dialogParent;
    std::vector<std::int32_t> m_deletedIDs;
};

} // namespace horalis
