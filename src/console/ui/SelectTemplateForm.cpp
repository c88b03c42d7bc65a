/*
 * A dialog listing templates below a pinned "None" row. OK is enabled only while exactly one row
 * is selected, and it records that row's ID before accepting. Fill rebuilds the whole list
 * whenever the store changes; the constructor's call lists "None" alone.
 */
#include "console/ui/SelectTemplateForm.h"

#include "console/data/Templates.h"
#include "console/ui/TemplateList.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace horalis {

TSelectTemplateForm::TSelectTemplateForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("SelectTemplateForm"));
    setWindowTitle(tr("Select a Template"));

    m_list = new TTemplateList(this);
    m_list->setObjectName(QStringLiteral("TemplateTree"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);

    auto* buttons = new QDialogButtonBox(this);
    m_ok = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
    m_ok->setObjectName(QStringLiteral("OKAction"));
    m_ok->setDefault(true);
    QPushButton* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("Button2"));
    connect(m_ok, &QPushButton::clicked, this, &TSelectTemplateForm::OKAction);
    connect(cancel, &QPushButton::clicked, this, &TSelectTemplateForm::Button2Click);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &TSelectTemplateForm::UpdateOKAction);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    resize(340, 380);

    Fill();
}

void TSelectTemplateForm::SetTemplates(const TTemplates* store) {
    m_store = store;
    Fill();
}

void TSelectTemplateForm::Fill() {
    m_list->clear();
    // Pinned: choosing no template is the first choice, not one among the names.
    m_list->AddRow({tr("None"), tr("No Template"), -1, 0}, true);
    if (m_store != nullptr)
        for (int i = 0; i < m_store->Count(); ++i)
            m_list->AddRow(TTemplateData::Of(*m_store->Items(i)));
    // The list is sorted once after all rows are in. The OK state is then refreshed, since
    // clearing dropped any selection.
    m_list->Sort();
    UpdateOKAction();
}

void TSelectTemplateForm::SelectByID(std::int32_t id) {
    m_list->SelectOnly(m_list->FindRow(id));
}

void TSelectTemplateForm::UpdateOKAction() {
    // Zero or several selected rows disable OK.
    m_ok->setEnabled(m_list->SelectedRows().size() == 1);
}

void TSelectTemplateForm::OKAction() {
    const QList<QTreeWidgetItem*> rows = m_list->SelectedRows();
    // Guards against a call without a single selection: nothing is recorded and the dialog stays
    // open.
    if (rows.size() != 1)
        return;
    m_selectedID = TTemplateList::RowData(rows.front()).ID;
    accept();
}

void TSelectTemplateForm::Button2Click() {
    reject();
}

} // namespace horalis
