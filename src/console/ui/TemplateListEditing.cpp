#include "console/ui/TemplateListEditing.h"

#include "console/data/Templates.h"
#include "console/ui/EditTemplateForm.h"
#include "console/ui/MessageBoxes.h"
#include "console/ui/TemplateList.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QRadioButton>

#include <algorithm>

namespace horalis {

namespace {

QString Tr(const char* text)
{
    return QCoreApplication::translate("TemplateListEditing", text);
}

std::string Std(const QString& text)
{
    return text.toStdString();
}

} // namespace

TTemplateListEditing::TTemplateListEditing(TTemplateList& list, TTemplates& store,
                                           QWidget* dialogParent)
    : m_list(list), m_store(store), m_dialogParent(dialogParent)
{
}

TTemplateData TTemplateListEditing::RowDataOf(const TTimeTemplate& item)
{
    TTemplateData data;
    data.name = QString::fromStdString(item.TemplateName());
    data.description = QString::fromStdString(item.TemplateDesc());
    data.ID = static_cast<std::int32_t>(item.TemplateID());
    data.type = item.TemplateType();
    return data;
}

void TTemplateListEditing::Load()
{
    m_list.Clear();
    for (int i = 0; i < m_store.Count(); ++i)
        m_list.AddRow(RowDataOf(*m_store.Items(i)));
    m_list.Sort();
}

void TTemplateListEditing::SortAndSelect(const TTemplateData& data)
{
    m_list.Sort();
    const int row = m_list.FindRow(data.name, data.description);
    if (row >= 0)
        m_list.SelectOnly(row);
    m_list.setFocus();
}

bool TTemplateListEditing::Add()
{
    std::unique_ptr<TTimeTemplate> item = m_store.NewTemplate();
    TEditTemplateForm form(m_dialogParent);
    form.SetTemplate(item.get());
    if (form.exec() != QDialog::Accepted)
        return false;
    const QString name = form.Edit1()->text();
    const QString description = form.Edit2()->text();
    if (m_store.Exists(Std(name), Std(description))) {
        ShowInformation(m_dialogParent, Tr("A Time Template with that name already exists"));
        return false;
    }
    item->SetTemplateName(Std(name));
    item->SetTemplateDesc(Std(description));
    item->SetTemplateType(form.LiberalRB()->isChecked() ? TTimeTemplate::LiberalTemplate : TTimeTemplate::RestrictiveTemplate);
    item->SetTemplateID(-1);
    const TTemplateData data = RowDataOf(*item);
    m_list.AddRow(data);
    m_store.AddCopy(*item);
    SortAndSelect(data);
    return true;
}

bool TTemplateListEditing::Edit()
{
    const auto rows = m_list.SelectedRows();
    if (rows.size() != 1)
        return false;
    const int row = rows.front();
    const TTemplateData old = m_list.RowData(row);
    // New templates have no ID yet; two of them may share a name, so the
    // description tells them apart.
    TTimeTemplate* stored = old.ID == -1
                                ? m_store.FindByNameAndDesc(Std(old.name), Std(old.description))
                                : m_store.FindByID(old.ID);
    if (stored == nullptr)
        return false;
    std::unique_ptr<TTimeTemplate> copy = m_store.NewTemplate();
    copy->Assign(*stored);
    TEditTemplateForm form(m_dialogParent);
    form.SetTemplate(copy.get());
    if (form.exec() != QDialog::Accepted)
        return false;
    const QString name = form.Edit1()->text();
    const QString description = form.Edit2()->text();
    const bool renamed = name != old.name || description != old.description;
    if (renamed && m_store.Exists(Std(name), Std(description))) {
        ShowInformation(m_dialogParent, Tr("A Time Template with that name already exists"));
        return false;
    }
    copy->SetTemplateName(Std(name));
    copy->SetTemplateDesc(Std(description));
    copy->SetTemplateType(form.LiberalRB()->isChecked() ? TTimeTemplate::LiberalTemplate : TTimeTemplate::RestrictiveTemplate);
    stored->Assign(*copy);
    stored->SetModified(true);
    const TTemplateData data = RowDataOf(*stored);
    m_list.SetRowData(row, data);
    SortAndSelect(data);
    return true;
}

bool TTemplateListEditing::Delete()
{
    auto rows = m_list.SelectedRows();
    if (rows.empty())
        return false;
    // From the bottom up, so the rows still to go keep their numbers.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (const int row : rows) {
        const TTemplateData data = m_list.RowData(row);
        if (data.ID == -1)
            m_store.RemoveByNameAndDesc(Std(data.name), Std(data.description));
        else
            m_deletedIDs.push_back(data.ID);
        m_list.RemoveRow(row);
    }
    return true;
}

} // namespace horalis
