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
// deleted is only noted in PendingDeletions: its owner deletes it from the
// database when it saves, so a cancel keeps it. A template added since the
// store was loaded (ID -1) is simply dropped again.
class TTemplateListEditing {
public:
    // `dialogParent` owns the editor and the message boxes.
    TTemplateListEditing(TTemplateList& list, TTemplates& store, QWidget* dialogParent);

    // Fills the list from the store, sorted.
    void Load();

    // Runs the template editor on a new template; a name and description
    // that another template has already are refused and the editor shown
    // again with everything typed. True when a row was added.
    bool Add();
    // The same on a copy of the one selected row's template; the store's
    // template takes the edits on OK.
    bool Edit();
    // Removes the selected rows.
    bool Delete();

    // Lists `item` (a copy goes into the store), sorted, and selects it.
    void AddTemplateRow(const TTimeTemplate& item);
    // The store's template behind a row: by name and description while it
    // is not stored, else by ID.
    TTimeTemplate* RowTemplate(const TTemplateData& data) const;
    // After a save, even one that failed part way: rows of templates that
    // were inserted take their new IDs, so a later delete reaches the row.
    void TakeNewIDs();

    // IDs of stored templates deleted here, in order.
    const std::vector<std::int32_t>& PendingDeletions() const { return m_pendingDeletions; }

private:
    TTemplateList& m_list;
    TTemplates& m_store;
    QWidget* m_dialogParent;
    std::vector<std::int32_t> m_pendingDeletions;
};

} // namespace horalis
