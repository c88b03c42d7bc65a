#pragma once

#include "console/data/TemplatesDB.h"

#include <QDialog>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class QPushButton;
class QTreeWidgetItem;

namespace horalis {

class TMPManager;
class TTemplateList;
class TTemplateListEditing;
struct TTemplateData;

// Lists all templates to add, edit, copy and delete them, and to add one
// site to several at once. Everything happens in its own store until OK,
// which deletes the removed rows and saves the rest; Cancel writes nothing.
class TTemplatesEditor : public QDialog {
    Q_OBJECT
public:
    explicit TTemplatesEditor(QWidget* parent = nullptr);
    ~TTemplatesEditor() override;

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
    void UpdateActions();
    void ShowSaveError(const db::DbError& error);

    TTemplatesDB m_store;
    // The manager served; the dialog itself needs only its connection.
    TMPManager* m_manager = nullptr;
    std::set<std::int32_t> m_deletedIDs;
    bool m_templatesDeleted = false;
    bool m_loaded = false;

    TTemplateList* m_list = nullptr;
    // Add and Delete on the list over the store, as the setup wizard has
    // them; it keeps the deletions that OK writes.
    std::unique_ptr<TTemplateListEditing> m_editing;
    QPushButton* m_edit = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_addURL = nullptr;
};

} // namespace horalis
