/*
 * Keeps a template list and a template store in step for add, edit and delete. A row is tied to
 * its store template by ID, or by name and description while the ID is -1 (not saved yet), so that
 * pair has to stay unique across the store. Add and Edit rerun a modal editor until the user
 * cancels or enters a pair not in use. Delete drops unsaved templates from the store at once but
 * only queues the IDs of saved ones. After the owner saves, TakeNewIDs writes the IDs that were
 * handed out back into the rows.
 */
#include "console/ui/TemplateListEditing.h"

#include "console/data/Templates.h"
#include "console/ui/EditTemplateForm.h"
#include "console/ui/MessageBoxes.h"
#include "console/ui/TemplateList.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QRadioButton>

namespace horalis {

namespace {

std::string Utf8(const QString& text)
{
    // toStdString yields UTF-8, the encoding the store's std::string names are compared in.
    return text.toStdString();
}

void ShowNameTaken(QWidget* parent)
{
    ShowInformation(parent, QCoreApplication::translate(
                                "TemplateListEditing", "A Time Template with that name already exists"));
}

std::uint8_t TypeChosen(const TEditTemplateForm& editor)
{
    // Anything other than the liberal button being checked counts as restrictive.
    return editor.LiberalRB()->isChecked() ? TTimeTemplate::LiberalTemplate
                                           : TTimeTemplate::RestrictiveTemplate;
}

} // namespace

TTemplateListEditing::TTemplateListEditing(TTemplateList& list, TTemplates& store,
                                           QWidget* dialogParent)
    : m_list(list), m_store(store), m_dialogParent(dialogParent)
{
}

void TTemplateListEditing::Load()
{
    // clear deletes every row, so row pointers taken before Load are no longer valid afterwards.
    m_list.clear();
    for (int i = 0; i < m_store.Count(); ++i)
        m_list.AddRow(TTemplateData::Of(*m_store.Items(i)));
    m_list.Sort();
}

TTimeTemplate* TTemplateListEditing::RowTemplate(const TTemplateData& data) const
{
    // Not the name alone: two new templates may share a name.
    if (data.ID == -1)
        return m_store.FindByNameAndDesc(Utf8(data.name), Utf8(data.description));
    return m_store.FindByID(data.ID);
}

void TTemplateListEditing::AddTemplateRow(const TTimeTemplate& item)
{
    // The row keeps its own copy of the data, so it does not matter that it is added before the
    // store copy. Sorting before SelectOnly means the scroll goes to the row's final place.
    QTreeWidgetItem* row = m_list.AddRow(TTemplateData::Of(item));
    m_store.AddCopy(item);
    m_list.Sort();
    m_list.SelectOnly(row);
    m_list.setFocus();
}

bool TTemplateListEditing::Add()
{
    // The store receives a copy through AddTemplateRow, so this template is freed on return
    // whatever the outcome.
    const std::unique_ptr<TTimeTemplate> item = m_store.NewTemplate();
    TEditTemplateForm editor(m_dialogParent);
    editor.SetTemplate(item.get());
    // The same editor object is shown again after a refusal, so the text the user typed is still
    // there.
    while (editor.exec() == QDialog::Accepted) {
        const std::string name = Utf8(editor.Edit1()->text());
        const std::string desc = Utf8(editor.Edit2()->text());
        if (m_store.Exists(name, desc)) {
            ShowNameTaken(m_dialogParent);
            continue;
        }
        item->SetTemplateName(name);
        item->SetTemplateDesc(desc);
        item->SetTemplateType(TypeChosen(editor));
        // -1 marks the template as unsaved, so RowTemplate finds it by name and description until
        // a save gives it an ID.
        item->SetTemplateID(-1);
        AddTemplateRow(*item);
        return true;
    }
    return false;
}

bool TTemplateListEditing::Edit()
{
    const QList<QTreeWidgetItem*> rows = m_list.SelectedRows();
    if (rows.size() != 1)
        return false;
    QTreeWidgetItem* row = rows.front();
    const TTemplateData data = TTemplateList::RowData(row);
    const TTimeTemplate* stored = RowTemplate(data);
    if (stored == nullptr)
        return false;
    // The edits go to a copy, so Cancel leaves the store's template as it was.
    TTimeTemplate working;
    working.Assign(*stored);
    TEditTemplateForm editor(m_dialogParent);
    editor.SetTemplate(&working);
    while (editor.exec() == QDialog::Accepted) {
        const QString name = editor.Edit1()->text();
        const QString desc = editor.Edit2()->text();
        // A new description can clash as much as a new name.
        const bool renamed = name != data.name || desc != data.description;
        if (renamed && m_store.Exists(Utf8(name), Utf8(desc))) {
            ShowNameTaken(m_dialogParent);
            continue;
        }
        working.SetTemplateName(Utf8(name));
        working.SetTemplateDesc(Utf8(desc));
        working.SetTemplateType(TypeChosen(editor));
        working.SetModified(true);
        // The template is looked up again by the old name and description that the row still
        // carries, since the new pair is not in the store yet.
        TTimeTemplate* target = RowTemplate(data);
        if (target == nullptr)
            return false;
        target->Assign(working);
        // The row data is rebuilt from the store template, so its text and icon show the new name
        // and type; selecting after the sort keeps the row highlighted at its new place.
        m_list.SetRowData(row, TTemplateData::Of(*target));
        m_list.Sort();
        m_list.SelectOnly(row);
        return true;
    }
    return false;
}

bool TTemplateListEditing::Delete()
{
    const QList<QTreeWidgetItem*> rows = m_list.SelectedRows();
    if (rows.isEmpty())
        return false;
    for (QTreeWidgetItem* row : rows) {
        // Each row's data is read before any row is deleted.
        const TTemplateData data = TTemplateList::RowData(row);
        // Never stored: it only has to leave the store.
        if (data.ID == -1)
            m_store.RemoveByNameAndDesc(Utf8(data.name), Utf8(data.description));
        else
            m_pendingDeletions.push_back(data.ID);
    }
    // Deleting an item removes it from its tree, which also clears the selection.
    qDeleteAll(rows);
    return true;
}

void TTemplateListEditing::TakeNewIDs()
{
    // Only rows still marked -1 are looked at; a template whose insert did not happen keeps -1 and
    // goes on being matched by name and description.
    for (int i = 0; i < m_list.RowCount(); ++i) {
        QTreeWidgetItem* row = m_list.Row(i);
        TTemplateData data = TTemplateList::RowData(row);
        if (data.ID != -1)
            continue;
        const TTimeTemplate* item = RowTemplate(data);
        if (item != nullptr && item->TemplateID() != -1) {
            data.ID = static_cast<std::int32_t>(item->TemplateID());
            m_list.SetRowData(row, data);
        }
    }
}

} // namespace horalis
