// Templates from the main window: assigning one to the selected computers or
// users (an existing one, a new one, none), and the templates dialog.
#include "console/ui/MainForm.h"

#include "console/data/Computer.h"
#include "console/data/ComputerList.h"
#include "console/data/MPManager.h"
#include "console/data/User.h"
#include "console/data/UserList.h"
#include "console/ui/ComputerGridModel.h"
#include "console/ui/EditTemplateForm.h"
#include "console/ui/MessageBoxes.h"
#include "console/ui/OneTimeInfo.h"
#include "console/ui/SelectTemplateForm.h"
#include "console/ui/TemplatesEditor.h"
#include "console/ui/UserGridModel.h"
#include "platform/ServiceControl.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>

namespace horalis {

namespace {

// Service control code that AssignToUsers sends to the local HoraClient service when it is
// running.
constexpr int ReloadTemplateCode = 201;

// The hourglass while items are written.
struct BusyCursor {
    // Pushes the wait cursor for the object's lifetime. The destructor restores it, so the cursor
    // comes back on any exit from the scope, including exceptions.
    BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// Builds six template actions, three for computers and three for users, parented to the window and
// told apart by object name. A seventh action opens the templates dialog.
void TMainForm::BuildTemplateActions()
{
    struct Definition {
        const char* name;
        QString text;
        TemplateChoice choice;
        bool computers;
    };
    const Definition definitions[] = {
        {"ChangeTemplateAction", tr("Change Template"), TemplateChoice::Existing, true},
        {"NewTemplateAction", tr("New Template"), TemplateChoice::New, true},
        {"ClearTemplateAction", tr("Clear Template"), TemplateChoice::None, true},
        {"ChangeUserTemplateAction", tr("Change Template"), TemplateChoice::Existing, false},
        {"NewUserTemplateAction", tr("New Template"), TemplateChoice::New, false},
        {"ClearUserTemplateAction", tr("Clear Template"), TemplateChoice::None, false},
    };
    for (const Definition& definition : definitions) {
        auto* action = new QAction(definition.text, this);
        action->setObjectName(QString::fromLatin1(definition.name));
        // The definition is captured by value because the definitions array is gone once this
        // function returns.
        connect(action, &QAction::triggered, this, [this, definition] {
            definition.computers ? AssignToComputers(definition.choice) : AssignToUsers(definition.choice);
        });
    }
    auto* manage = new QAction(tr("Manage Templates"), this);
    manage->setObjectName(QStringLiteral("EditTemplatesAction"));
    connect(manage, &QAction::triggered, this, &TMainForm::EditTemplates);
}

// Returns false when the user cancels or the save fails; callers then change nothing. On true, id
// holds the chosen template, or -1 for no template. None asks nothing. Existing opens the picker
// preset to `preset`.
bool TMainForm::ChooseTemplate(TemplateChoice choice, std::int32_t preset, std::int32_t& id)
{
    TTemplatesDB& store = m_manager->Templates();
    if (choice == TemplateChoice::None) {
        id = -1;
        return true;
    }
    if (choice == TemplateChoice::Existing) {
        TSelectTemplateForm picker(this);
        picker.SetTemplates(&store);
        picker.SelectByID(preset);
        if (picker.exec() != QDialog::Accepted)
            return false;
        id = picker.SelectedID();
        return true;
    }
    // A new template: the editor comes back until the name is free or the
    // user gives up.
    std::unique_ptr<TTimeTemplate> created = store.NewTemplate();
    TEditTemplateForm editor(this);
    editor.SetTemplate(created.get());
    // The same editor is reopened after a clash, keeping what was typed, until the name and
    // description pair is unused or the dialog is cancelled.
    while (true) {
        if (editor.exec() != QDialog::Accepted)
            return false;
        const std::string name = editor.Edit1()->text().toStdString();
        const std::string description = editor.Edit2()->text().toStdString();
        if (!store.Exists(name, description)) {
            created->SetTemplateName(name);
            created->SetTemplateDesc(description);
            break;
        }
        ShowInformation(this, tr("A Time Template with that name already exists"));
    }
    // The template is added and saved before its ID is known. The ID is then read back from the
    // store by name and description, and becomes -1 if that lookup fails.
    store.AddCopy(*created);
    try {
        store.Save();
    } catch (const std::exception& error) {
        ShowError(this, QString::fromStdString(error.what()));
        return false;
    }
    const TTimeTemplate* stored = store.FindByNameAndDesc(created->TemplateName(), created->TemplateDesc());
    id = stored != nullptr ? static_cast<std::int32_t>(stored->TemplateID()) : -1;
    return true;
}

// The first selected computer's template presets the picker. Each computer is saved and its row
// refreshed one by one. processEvents lets the window repaint during long selections. allInstalled
// ANDs the agent state of every computer. With three PCs where one lacks the agent, the plural
// "One or more" message follows.
void TMainForm::AssignToComputers(TemplateChoice choice)
{
    const std::vector<TComputer*> computers = SelectedComputers();
    if (computers.empty())
        return;
    std::int32_t id = -1;
    if (!ChooseTemplate(choice, computers.front()->TemplateID(), id))
        return;
    bool allInstalled = true;
    {
        // The inner scope ends the busy cursor before any message box appears.
        BusyCursor busy;
        for (TComputer* computer : computers) {
            computer->SetTemplateID(id);
            computer->Save();
            allInstalled &= computer->AgentInstalled();
            m_computerRows->RefreshItem(computer);
            QApplication::processEvents();
        }
    }
    const std::string& data = m_manager->DataFolder();
    if (choice == TemplateChoice::None) {
        ShowOneTimeInfo(this, data, QStringLiteral("PCCleared"),
                        tr("The template will be cleared the next time") + QLatin1Char('\n') +
                            tr("the PCs request the template info"));
    } else if (allInstalled) {
        ShowOneTimeInfo(this, data, QStringLiteral("PCUpdated"),
                        tr("The new settings will be used the next time the PCs request the template info"));
    } else if (computers.size() > 1) {
        ShowInformation(this, tr("One or more of the PCs you selected") + QLatin1Char('\n') +
                                  tr("has not had the Horalis Agent installed"));
    } else {
        ShowInformation(this, tr("The PC you selected has not had the Horalis Agent installed"));
    }
}

// The message depends on the mode. Networked users are told the change comes at their next login
// on a protected PC. Locally, if the HoraClient service is running, it is sent the reload code and
// the change is reported as done now. Otherwise it comes at the user's next login.
void TMainForm::AssignToUsers(TemplateChoice choice)
{
    const std::vector<TUser*> users = SelectedUsers();
    if (users.empty())
        return;
    std::int32_t id = -1;
    if (!ChooseTemplate(choice, users.front()->TemplateID(), id))
        return;
    {
        BusyCursor busy;
        for (TUser* user : users) {
            user->SetTemplateID(id);
            user->Save();
            UserRows().RefreshItem(user);
            QApplication::processEvents();
        }
    }
    const std::string& data = m_manager->DataFolder();
    const QString firstLine = choice == TemplateChoice::None ? tr("The template will be cleared the next time")
                                                             : tr("The new settings will be used the next time");
    if (Networked()) {
        ShowOneTimeInfo(this, data, QStringLiteral("UserUpdated"),
                        firstLine + QLatin1Char('\n') + tr("the user logs in on a protected PC"));
    } else if (GetServiceStatus("", "HoraClient") == platform::ServiceRunning) {
        // The agent on this PC takes the change at once.
        SendServiceControl("", "HoraClient", ReloadTemplateCode);
        ShowOneTimeInfo(this, data, QStringLiteral("LocalUserUpdateNow"), tr("The Template was changed successfully."));
    } else {
        ShowOneTimeInfo(this, data, QStringLiteral("LocalUserUpdated"),
                        firstLine + QLatin1Char('\n') + tr("the user logs in"));
    }
}

void TMainForm::ClearDeletedAssignments(const std::function<bool(std::int32_t)>& isDeleted)
{
    // The wait cursor covers both loops.
    BusyCursor busy;
    TComputerList& computers = m_manager->Computers();
    // isDeleted is asked only about items that have a template (not -1). Each match is reset to -1
    // and saved at once.
    for (std::size_t i = 0; i < computers.Count(); ++i) {
        TComputer* computer = computers.Items(i);
        if (computer->TemplateID() != -1 && isDeleted(computer->TemplateID())) {
            computer->SetTemplateID(-1);
            computer->Save();
        }
    }
    TUserList& users = m_manager->Users();
    for (std::size_t i = 0; i < users.Count(); ++i) {
        TUser* user = users.Items(i);
        if (user->TemplateID() != -1 && isDeleted(user->TemplateID())) {
            user->SetTemplateID(-1);
            user->Save();
        }
    }
}

// All three grids are repainted so their template columns show current names after templates
// change.
void TMainForm::RefreshTemplateColumns()
{
    m_computerRows->RefreshAll();
    m_userRows->RefreshAll();
    m_localUserRows->RefreshAll();
}

// The editor's dialog result is ignored, since changes may have been saved either way. Assignments
// to deleted templates are cleared first, then the templates are reloaded and the grids refreshed,
// so no row shows a template that no longer exists.
void TMainForm::EditTemplates()
{
    TTemplatesEditor editor(this);
    editor.SetManager(*m_manager);
    editor.exec();
    if (editor.TemplatesDeleted())
        ClearDeletedAssignments([&editor](std::int32_t id) { return editor.IsDeleted(id); });
    m_manager->Templates().Load();
    RefreshTemplateColumns();
    ShowOneTimeInfo(this, m_manager->DataFolder(), QStringLiteral("TemplatesChanged"),
                    tr("Any changes will be used the next time the PCs request the template info"));
}

} // namespace horalis
