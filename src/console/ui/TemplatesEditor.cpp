/*
 * A dialog that edits templates in a TTemplatesDB store of its own; only OK writes to the
 * database. The store is loaded the first time the dialog is shown, with whatever connection was
 * set by then, and the buttons change it either through TTemplateListEditing or directly. OK first
 * deletes the queued IDs and then saves. If a database error stops it, the dialog stays open with
 * its edits and remembers which deletions already went through, so another OK skips them.
 * UpdateActions enables the buttons by the number of selected rows and runs on each selection
 * change and after each action.
 */
#include "console/ui/TemplatesEditor.h"

#include "console/data/MPManager.h"
#include "console/ui/DialogHelper.h"
#include "console/ui/EditTemplateForm.h"
#include "console/ui/MessageBoxes.h"
#include "console/ui/MixedTemplatesForm.h"
#include "console/ui/TemplateList.h"
#include "console/ui/TemplateListEditing.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace horalis {

namespace {

QPushButton* ActionButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    // Auto-default is off, so Enter does not press whichever button has focus; only OK is the
    // default.
    button->setAutoDefault(false);
    return button;
}

std::string Utf8(const QString& text) {
    return text.toStdString();
}

} // namespace

TTemplatesEditor::TTemplatesEditor(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TemplatesEditor"));
    setWindowTitle(tr("Edit Time Templates"));

    m_list = new TTemplateList(this);
    m_list->setObjectName(QStringLiteral("TemplateTree"));
    // Extended selection lets Delete and Add URL work on several rows; Edit and Copy need exactly
    // one.
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &TTemplatesEditor::UpdateActions);
    // m_editing is declared after m_store, so it is destroyed first and never outlives the store
    // it refers to.
    m_editing = std::make_unique<TTemplateListEditing>(*m_list, m_store, this);

    QPushButton* add = ActionButton(tr("Add"), "AddTemplate", this);
    m_edit = ActionButton(tr("Edit"), "EditTemplate", this);
    m_copy = ActionButton(tr("Copy"), "CopyTemplate", this);
    m_delete = ActionButton(tr("Delete"), "DeleteTemplate", this);
    m_addURL = ActionButton(tr("Add URL"), "AddURLAction", this);
    m_addURL->setToolTip(tr("Quickly add a URL to multiple templates"));
    connect(add, &QPushButton::clicked, this, &TTemplatesEditor::AddTemplate);
    connect(m_edit, &QPushButton::clicked, this, &TTemplatesEditor::EditTemplate);
    connect(m_copy, &QPushButton::clicked, this, &TTemplatesEditor::CopyTemplate);
    connect(m_delete, &QPushButton::clicked, this, &TTemplatesEditor::DeleteTemplate);
    connect(m_addURL, &QPushButton::clicked, this, &TTemplatesEditor::AddURL);

    auto* actions = new QVBoxLayout;
    for (QPushButton* button : {add, m_edit, m_copy, m_delete})
        actions->addWidget(button);
    actions->addSpacing(16);
    actions->addWidget(m_addURL);
    actions->addStretch(1);

    auto* body = new QHBoxLayout;
    body->addWidget(m_list, 1);
    body->addLayout(actions);

    QPushButton* ok = ActionButton(tr("OK"), "OKAction", this);
    ok->setDefault(true);
    QPushButton* cancel = ActionButton(tr("Cancel"), "CancelButton", this);
    connect(ok, &QPushButton::clicked, this, &TTemplatesEditor::OKAction);
    connect(cancel, &QPushButton::clicked, this, &TTemplatesEditor::CancelButtonClick);
    auto* closing = new QHBoxLayout;
    closing->addStretch(1);
    closing->addWidget(ok);
    closing->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(closing);
    resize(540, 400);
    // Run once on the empty list, so Edit, Copy, Delete and Add URL start disabled.
    UpdateActions();
}

TTemplatesEditor::~TTemplatesEditor() = default;

void TTemplatesEditor::SetManager(TMPManager& manager) {
    m_manager = &manager;
    // Only the manager's connection settings are used; the dialog loads into its own store.
    SetConnection(manager.Templates().ConnectionSettings());
}

void TTemplatesEditor::SetConnection(const db::ConnectionSettings& settings) {
    m_store.SetConnection(settings);
}

void TTemplatesEditor::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Loading happens only on the first show, so hiding and showing the dialog again keeps the
    // edits.
    if (!m_loaded)
        LoadTemplates();
}

void TTemplatesEditor::LoadTemplates() {
    // Set before loading, so a later showEvent does not reload, even when LoadTemplates was called
    // directly.
    m_loaded = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool loaded = m_store.Load();
    // The list is filled even after a failed load, showing whatever was read.
    m_editing->Load();
    QApplication::restoreOverrideCursor();
    UpdateActions();
    if (!loaded) {
        // After the dialog is up, so the message stands in front of it.
        const QString text = tr("Not all Time Templates could be read, so the list may be "
                                "incomplete.\n\n%1")
                                 .arg(QString::fromStdString(m_store.LastError()));
        // A zero-delay timer runs the message box from the event loop after showEvent has
        // returned; the text is captured by value.
        QTimer::singleShot(0, this, [this, text] { ShowError(this, text); });
    }
}

void TTemplatesEditor::AddTemplate() {
    m_editing->Add();
    UpdateActions();
}

// Works on a copy of the one selected template. A clash is checked only when the name changed, and
// the row is updated in place without sorting again.
void TTemplatesEditor::EditTemplate() {
    const QList<QTreeWidgetItem*> rows = m_list->SelectedRows();
    if (rows.size() != 1)
        return;
    QTreeWidgetItem* row = rows.front();
    const TTemplateData data = TTemplateList::RowData(row);
    const TTimeTemplate* stored = m_editing->RowTemplate(data);
    if (stored == nullptr)
        return;
    TTimeTemplate working;
    working.Assign(*stored);
    TEditTemplateForm editor(this);
    editor.SetTemplate(&working);
    while (editor.exec() == QDialog::Accepted) {
        const QString name = editor.Edit1()->text();
        const QString desc = editor.Edit2()->text();
        if (name != data.name && m_store.Exists(Utf8(name), Utf8(desc))) {
            ShowInformation(this, tr("A Time Template with that name already exists"));
            continue;
        }
        working.SetTemplateName(Utf8(name));
        working.SetTemplateDesc(Utf8(desc));
        if (TTimeTemplate* target = m_editing->RowTemplate(data))
            target->Assign(working);
        // The row is built from the typed text and the copy's type, not read back from the store.
        m_list->SetRowData(row, {name, desc, data.ID, working.TemplateType()});
        return;
    }
}

void TTemplatesEditor::CopyTemplate() {
    const QList<QTreeWidgetItem*> rows = m_list->SelectedRows();
    if (rows.size() != 1)
        return;
    const TTemplateData data = TTemplateList::RowData(rows.front());
    const TTimeTemplate* stored = m_editing->RowTemplate(data);
    if (stored == nullptr)
        return;
    TTimeTemplate copy;
    // The copy keeps everything from the original, sites included; only the name and the ID are
    // changed below.
    copy.Assign(*stored);
    const QString base = tr("Copy of %1").arg(data.name);
    QString name = base;
    // Example: "Copy of Kids", then "Copy of Kids (1)", "(2)" and so on, until FindByName finds no
    // template with that name.
    for (int n = 1; m_store.FindByName(Utf8(name)) != nullptr; ++n)
        name = tr("%1 (%2)").arg(base).arg(n);
    copy.SetTemplateName(Utf8(name));
    // -1 marks the copy as unsaved, so it is found by name and description until OK saves it.
    copy.SetTemplateID(-1);
    m_editing->AddTemplateRow(copy);
    UpdateActions();
}

void TTemplatesEditor::DeleteTemplate() {
    m_editing->Delete();
    UpdateActions();
}

void TTemplatesEditor::AddURL() {
    const QList<QTreeWidgetItem*> rows = m_list->SelectedRows();
    if (rows.isEmpty())
        return;
    bool liberal = false;
    bool restrictive = false;
    // The conditional picks which flag to set. The loop stops as soon as both kinds appear, shows
    // TMixedTemplatesForm and adds nothing; with rows of types 0, 0, 1, it stops at the third row.
    for (const QTreeWidgetItem* row : rows) {
        (TTemplateList::RowData(row).type == TTimeTemplate::RestrictiveTemplate ? restrictive
                                                                                : liberal) = true;
        if (liberal && restrictive) {
            TMixedTemplatesForm(this).exec();
            return;
        }
    }
    QString text;
    // Cancel or blank input ends quietly.
    if (!InputMemoQuery(tr("Enter URL"), tr("Enter the URL to add"), text, this) ||
        text.trimmed().isEmpty())
        return;
    const TEditTemplateForm::SiteList entered = TEditTemplateForm::ReadSites(text);
    // A non-empty problem refuses the whole entry before any template is touched.
    if (!entered.problem.isEmpty()) {
        ShowInformation(this, entered.problem);
        return;
    }
    bool added = false;
    for (const QTreeWidgetItem* row : rows) {
        TTimeTemplate* item = m_editing->RowTemplate(TTemplateList::RowData(row));
        if (item == nullptr)
            continue;
        for (const QString& site : entered.sites) {
            // Sites a template already has are skipped, so a template with nothing new is neither
            // changed nor marked modified.
            if (item->IndexOfURL(Utf8(site)) >= 0)
                continue;
            item->URLs().push_back(Utf8(site));
            item->SetModified(true);
            added = true;
        }
    }
    // The message shows only if at least one template received a site it did not have.
    if (added)
        ShowInformation(this, tr("The URL was added to the selected templates"));
}

void TTemplatesEditor::OKAction() {
    try {
        // Each ID goes into m_deletedIDs right after its delete succeeds, so if a later delete or
        // Save throws, the next OK does not delete it again. RemoveByID drops it from the store so
        // Save does not write it back.
        for (const std::int32_t id : m_editing->PendingDeletions()) {
            if (m_deletedIDs.count(id) != 0)
                continue; // gone already in an earlier attempt
            m_store.DeleteFromDB(id);
            m_deletedIDs.insert(id);
            m_templatesDeleted = true;
            m_store.RemoveByID(id);
        }
        // Saving comes after the deletions.
        m_store.Save();
    } catch (const db::DbError& error) {
        // Templates inserted before the failure got IDs; the rows take them so a later delete
        // reaches them by ID.
        m_editing->TakeNewIDs();
        ShowSaveError(error);
        return;
    }
    // The dialog closes only when every deletion and the save went through.
    accept();
}

void TTemplatesEditor::ShowSaveError(const db::DbError& error) {
    // The conflict error is told apart by its type; any other database error gets the general
    // message.
    const auto* conflict = dynamic_cast<const TemplateConflictError*>(&error);
    if (conflict == nullptr) {
        ShowError(this, tr("The Time Templates could not be saved:\n\n%1\n\nYour changes are "
                           "still in this dialog: press OK to try again, or Cancel to discard "
                           "them.")
                            .arg(QString::fromStdString(error.what())));
        return;
    }
    // Saving again would meet the same row: only a fresh look helps.
    const QString name = QString::fromStdString(conflict->TemplateName());
    // RowDeleted chooses between the deleted and the changed wording; the advice that follows is
    // the same for both.
    const QString what = conflict->RowDeleted()
                             ? tr("The Time Template \"%1\" was deleted by another console after "
                                  "this dialog read it, so your changes to it were not saved.")
                             : tr("The Time Template \"%1\" was changed by another console after "
                                  "this dialog read it, so your changes to it were not saved.");
    ShowError(this, what.arg(name) + QStringLiteral("\n\n") +
                        tr("Your changes are still in this dialog. To see the templates as they "
                           "are now, close this dialog with Cancel and open it again; the "
                           "changes made here are then discarded."));
}

void TTemplatesEditor::CancelButtonClick() {
    reject();
}

void TTemplatesEditor::UpdateActions() {
    // Edit and Copy need exactly one selected row; Delete and Add URL need at least one.
    const auto selected = m_list->SelectedRows().size();
    m_edit->setEnabled(selected == 1);
    m_copy->setEnabled(selected == 1);
    m_delete->setEnabled(selected >= 1);
    m_addURL->setEnabled(selected >= 1);
}

} // namespace horalis
