#pragma once

#include "console/data/TemplatesDB.h"

#include <QDialog>

#include <cstdint>
#include <set>
#include <vector>

class QPushButton;
class QTreeWidgetItem;

namespace horalis {

class TMPManager;
class TTemplateList;
struct TTemplateData;

// Lists all templates to add, edit, copy and delete them, and to add one
// site to several at once. Everything happens in its own store until OK,
// which deletes the removed rows and saves the rest; Cancel writes nothing.
class TTemplatesEditor : public QDialog {
    Q_OBJECT
public:
    explicit TTemplatesEditor(QWidget* parent = nullptr);

    // Works on the database of the manager's template store.
    void SetManager(TMPManager& manager);
    void SetConnection(const db::ConnectionSettings& settings);

    // Loads the store and lists its templates; done when the dialog is
    // first shown. A failed load lists what could be read and says why.
    void LoadTemplates();

    // Whether stored templates were deleted from the database here, and
    // which: the caller clears the assignments to them.
    bool TemplatesDeleted() const { return m_templatesDeleted; }
    bool IsDeleted(std::int32_t id) const { return m_deletedIDs.count(id) != 0; }

    TTemplateList* List() const { return m_list; }
    // The dialog's own store: what OK writes (or wrote).
    const TTemplatesDB& Store() const { return m_store; }

    void AddTemplate();
    void EditTemplate();
    void CopyTemplate();
    void DeleteTemplate();
    void AddURL();
    void OKAction();
    void CancelButtonClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The store's template behind a row: by name and description while it
    // is not stored, else by ID.
    TTimeTemplate* RowTemplate(const TTemplateData& data) const;
    void AddRow(const TTimeTemplate& item);
    void UpdateActions();
    // Gives rows of templates that a save inserted their new IDs.
    void TakeNewIDs();
    void ShowSaveError(const db::DbError& error);

    TTemplatesDB m_store;
    // The manager served; the dialog itself needs only its connection.
    TMPManager* m_manager = nullptr;
    // IDs of stored templates deleted in this dialog, in order; written on OK.
    std::vector<std::int32_t> m_pendingDeletions;
    std::set<std::int32_t> m_deletedIDs;
    bool m_templatesDeleted = false;
    bool m_loaded = false;

    TTemplateList* m_list = nullptr;
    QPushButton* m_edit = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_addURL = nullptr;
};

} // namespace horalis
