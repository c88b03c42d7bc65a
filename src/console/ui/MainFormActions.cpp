// What the main window's actions do: scans, remote jobs, deletions, search.
#include "console/ui/MainForm.h"

#include "console/data/Computer.h"
#include "console/data/ComputerList.h"
#include "console/data/MPManager.h"
#include "console/data/User.h"
#include "console/data/UserList.h"
#include "console/ui/ComputerGridModel.h"
#include "console/ui/AboutForm.h"
#include "console/ui/GridSearch.h"
#include "console/ui/ManualAddUserForm.h"
#include "console/ui/MessageBoxes.h"
#include "console/ui/NetScanProgressForm.h"
#include "console/ui/PCInstallProgressForm.h"
#include "console/ui/SshPasswordPrompt.h"
#include "console/ui/UserGridModel.h"
#include "console/ui/WindowPlacement.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTreeView>

namespace horalis {

namespace {

// True when the computer is waiting in the manager's queue or running a job. QueueChecks skips
// such computers, and DeleteAllComputers stops at the first selected one it finds.
bool QueuedOrBusy(const TComputer& computer)
{
    return computer.Status() == ComputerStatus::Queued || computer.Status() == ComputerStatus::Busy;
}

// The source rows of a grid's selection, top to bottom as shown.
QList<int> SelectedSourceRows(const QTreeView& grid)
{
    // The static_cast needs the grid's model to be a QSortFilterProxyModel over the row model.
    // Selected indexes are proxy rows, so each is mapped back to a source row before ItemAt uses
    // it.
    const auto* proxy = static_cast<const QSortFilterProxyModel*>(grid.model());
    QModelIndexList selected = grid.selectionModel()->selectedRows();
    // Sorting by proxy row gives the rows in the order they are shown, not the order they were
    // clicked. For example, shown rows 5 and 2 selected in that order yield the source rows of 2,
    // then 5.
    std::sort(selected.begin(), selected.end(),
              [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    QList<int> rows;
    for (const QModelIndex& index : selected)
        rows.push_back(proxy->mapToSource(index).row());
    return rows;
}

template <class Item, class Model>
void SelectItems(QTreeView& grid, Model& rows, const std::vector<Item*>& items)
{
    const auto* proxy = static_cast<const QSortFilterProxyModel*>(grid.model());
    // Clearing first makes the selection exactly the given items. Items the model lacks (RowOf
    // below 0) are skipped, so an empty or all-missing list leaves nothing selected.
    grid.selectionModel()->clearSelection();
    for (Item* item : items) {
        const int row = rows.RowOf(item);
        if (row < 0)
            continue;
        const QModelIndex index = proxy->mapFromSource(rows.index(row, 0));
        grid.selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current index without touching the selection, so the last item found
        // ends up current and scrolled into view.
        grid.selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        grid.scrollTo(index);
    }
}

// Runs a search over the grid's first column as shown.
void Search(QTreeView& grid, const QString& text, bool& restart, bool forward, bool matchCase)
{
    // This is the proxy model, so the names follow the shown sort order, and the row FindInGrid
    // returns is used as a proxy row directly.
    QAbstractItemModel* model = grid.model();
    QStringList names;
    for (int row = 0; row < model->rowCount(); ++row)
        names.push_back(model->index(row, 0).data().toString());
    // The start point is the topmost selected shown row, or -1 when nothing is selected.
    int selected = -1;
    const QModelIndexList rows = grid.selectionModel()->selectedRows();
    for (const QModelIndex& index : rows)
        if (selected < 0 || index.row() < selected)
            selected = index.row();
    const int found = FindInGrid(names, text, selected, restart, forward, matchCase);
    // The flag is the page's member, passed by reference. It is cleared after every call, whether
    // or not a match was found.
    restart = false;
    // With no match, the selection and focus stay as they were.
    if (found < 0)
        return;
    const QModelIndex index = model->index(found, 0);
    grid.selectionModel()->clearSelection();
    grid.selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    grid.selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    grid.scrollTo(index);
    grid.setFocus();
}

} // namespace

std::vector<TComputer*> TMainForm::SelectedComputers() const
{
    std::vector<TComputer*> computers;
    for (int row : SelectedSourceRows(*m_computersGrid))
        computers.push_back(m_computerRows->ItemAt(row));
    return computers;
}

std::vector<TUser*> TMainForm::SelectedUsers() const
{
    std::vector<TUser*> users;
    // The same mode test as UsersGrid() picks the model, so source rows from the shown users grid
    // index the model behind that grid.
    const UserGridModel& rows = Networked() ? *m_userRows : *m_localUserRows;
    for (int row : SelectedSourceRows(*UsersGrid()))
        users.push_back(rows.ItemAt(row));
    return users;
}

void TMainForm::SelectComputers(const std::vector<TComputer*>& computers)
{
    SelectItems(*m_computersGrid, *m_computerRows, computers);
}

void TMainForm::SelectUsers(const std::vector<TUser*>& users)
{
    SelectItems(*UsersGrid(), UserRows(), users);
}

void TMainForm::UpdateActions()
{
    // Computer actions are enabled when any computer row is selected. User actions follow the
    // users grid of the current mode.
    const bool anyComputer = m_computersGrid->selectionModel()->hasSelection();
    const bool anyUser = UsersGrid()->selectionModel()->hasSelection();
    for (const char* name : {"InstallAgentAction", "RemoveAgentAction", "AgentVersionCheckAction",
                             "RefreshSettingsAction", "DeleteComputerAction", "ChangeTemplateAction",
                             "NewTemplateAction", "ClearTemplateAction"})
        Action(QString::fromLatin1(name))->setEnabled(anyComputer);
    for (const char* name : {"DeleteUserAction", "ChangeUserTemplateAction", "NewUserTemplateAction",
                             "ClearUserTemplateAction"})
        Action(QString::fromLatin1(name))->setEnabled(anyUser);
    // The option lists get the counts of selected rows, so their entries can follow the same rule
    // as the actions.
    SyncOptions(m_computersGrid->selectionModel()->selectedRows().size(),
                UsersGrid()->selectionModel()->selectedRows().size());
}

void TMainForm::SearchComputers(bool forward)
{
    // Each page keeps its own search text, match-case box and restart flag.
    Search(*m_computersGrid, m_pcSearchBox->text(), m_pcSearchRestart, forward, m_pcMatchCase->isChecked());
}

void TMainForm::SearchUsers(bool forward)
{
    Search(*m_usersGrid, m_userSearchBox->text(), m_userSearchRestart, forward,
           m_userMatchCase->isChecked());
}

// Small dialogs.

void TMainForm::AddUsers()
{
    TManualAddUserForm dialog(this);
    // Returns false for a name the manager already holds, so no second row appears. A new user is
    // appended to the current mode's model, selected and counted.
    dialog.SetAddUser([this](const QString& userName, const QString& fullName) {
        TUser* user = nullptr;
        bool isNew = false;
        m_manager->FindOrAddUser(userName.toStdString(), fullName.toStdString(), user, isNew);
        if (!isNew)
            return false;
        m_foundNewUsers = true;
        UserRows().Append(user);
        SelectUsers({user});
        WriteCounts();
        return true;
    });
    dialog.exec();
}

void TMainForm::ShowAbout()
{
    TAboutForm about(this, QCoreApplication::applicationFilePath());
    about.exec();
}

// Scans.

void TMainForm::FindPCs()
{
    // In Single PC mode this returns without a scan or a message.
    if (!Networked())
        return;
    // The flag is reset here and set only by the found handler. So the message appears whenever
    // the scan, finished or cancelled, added no computer.
    m_foundNewPCs = false;
    Scan(false);
    if (!m_foundNewPCs)
        ShowInformation(this, tr("No new PCs were found"));
}

void TMainForm::FindUsers()
{
    m_foundNewUsers = false;
    // Unlike FindPCs there is no mode test: users are scanned in both modes, and new rows go to
    // the current mode's model.
    Scan(true);
    if (!m_foundNewUsers)
        ShowInformation(this, tr("No new users were found"));
}

bool TMainForm::Scan(bool users)
{
    TNetScanProgressForm dialog(this);
    dialog.SetManager(m_manager.get());
    dialog.SetUsersMode(users);
    dialog.SetThreadPreparation(m_scanPreparation);
    // Called once for each name the scan reports, with a second string: the full name for users,
    // the second argument of FindOrAddComputer for PCs. Only items the manager reports as new get
    // rows, so a rescan adds no duplicates. After a cancel, every later result is answered with
    // false.
    dialog.SetFoundHandler([this, users](const std::string& name, const std::string& second) {
        if (m_manager->ScanCancelled)
            return false;
        bool isNew = false;
        if (users) {
            TUser* user = nullptr;
            m_manager->FindOrAddUser(name, second, user, isNew);
            if (isNew) {
                m_foundNewUsers = true;
                UserRows().Append(user);
            }
        } else {
            TComputer* computer = nullptr;
            m_manager->FindOrAddComputer(name, second, computer, isNew);
            if (isNew) {
                m_foundNewPCs = true;
                m_computerRows->Append(computer);
            }
        }
        return true;
    });
    // Reset before exec, so a cancel left over from an earlier scan does not make the handler turn
    // away every result of this one.
    m_manager->ScanCancelled = false;
    // True only when the dialog was accepted. The counts are written in either case, since rows
    // may have been appended before a cancel.
    const bool finished = dialog.exec() == QDialog::Accepted;
    WriteCounts();
    return finished;
}

// Remote jobs.

TPCInstallProgressForm& TMainForm::EnsureActionsWindow()
{
    // Made on the first job and reused after. Its placement is read from the screens file once, at
    // creation.
    if (m_actionsWindow == nullptr) {
        // A window of its own (not a child), so it can stay open beside
        // this one; freed with it.
        m_actionsWindow = new TPCInstallProgressForm(nullptr);
        m_actionsWindow->SetManager(m_manager.get());
        RestoreFormPlacement(*m_actionsWindow, ScreensFile(), "Install Progress");
    }
    return *m_actionsWindow;
}

void TMainForm::InstallAgent()
{
    TPCInstallProgressForm& actions = EnsureActionsWindow();
    // Every selected computer is added and queued, whatever its status. Its row is refreshed so
    // the grid shows its state after queuing.
    for (TComputer* computer : SelectedComputers()) {
        actions.AddComputer(*computer);
        m_manager->QueueInstallAgent(*computer);
        m_computerRows->RefreshItem(computer);
    }
    actions.show();
    actions.raise();
}

void TMainForm::RemoveAgent()
{
    TPCInstallProgressForm& actions = EnsureActionsWindow();
    for (TComputer* computer : SelectedComputers()) {
        // Computers without the agent are skipped. The window is shown even when none were queued.
        if (!computer->AgentInstalled())
            continue;
        actions.AddComputer(*computer);
        m_manager->QueueRemoveAgent(*computer);
        m_computerRows->RefreshItem(computer);
    }
    actions.show();
    actions.raise();
}

void TMainForm::QueueChecks(bool refresh)
{
    TPCInstallProgressForm& actions = EnsureActionsWindow();
    bool someBusy = false;
    bool someQueued = false;
    // Queued or busy computers only set someBusy. The others are added to the window even when the
    // manager's queue call returns false.
    for (TComputer* computer : SelectedComputers()) {
        if (QueuedOrBusy(*computer)) {
            someBusy = true;
            continue;
        }
        actions.AddComputer(*computer);
        // The results are ORed together. For example, with three selected, one busy and two queued
        // where one call returns false, someQueued is true: the window is shown, then the busy
        // notice.
        someQueued |= refresh ? m_manager->QueueRefreshSettings(*computer)
                              : m_manager->QueueVersionCheck(*computer);
        m_computerRows->RefreshItem(computer);
    }
    // With nothing queued, including an empty selection, only the notice appears. The window has
    // still been created, though it is not shown.
    if (!someQueued) {
        ShowInformation(this, tr("The PCs you selected are currently busy"));
        return;
    }
    actions.show();
    actions.raise();
    if (someBusy)
        ShowInformation(this, tr("One or more of the PCs you selected is currently busy"));
}

// Deletions.

void TMainForm::DeleteComputers()
{
    bool someRefused = false;
    for (TComputer* computer : SelectedComputers()) {
        // The row goes first. If DeleteComputer returns false or throws, the computer remains and
        // its row is appended again, at the end of the model rather than at its old place.
        m_computerRows->Remove(computer);
        try {
            if (m_manager->DeleteComputer(computer))
                continue;
        } catch (const std::exception& error) {
            ShowError(this, QString::fromStdString(error.what()));
        }
        // Still there: its row comes back.
        someRefused = true;
        m_computerRows->Append(computer);
    }
    WriteCounts();
    if (someRefused)
        ShowInformation(this, tr("Some computers are busy performing actions and could not be deleted"));
}

void TMainForm::DeleteAllComputers()
{
    for (TComputer* computer : SelectedComputers()) {
        if (QueuedOrBusy(*computer)) {
            ShowInformation(this, tr("Some PCs are currently being checked"));
            return;
        }
    }
    if (!AskYesNo(this, tr("This will delete all stored data for all computers.") + QLatin1Char('\n') +
                            tr("Do you still want to continue?")))
        return;
    // Jobs, the window's entries and pending password prompts are stopped before anything is
    // deleted. The rows and m_localComputer are cleared before the manager's delete, so neither
    // the grid nor the form refers to a removed computer.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (m_actionsWindow != nullptr)
        m_actionsWindow->ClearAll();
    m_passwordPrompt->CancelWaiting();
    m_manager->StopAll();
    m_computerRows->Clear();
    m_localComputer = nullptr;
    try {
        m_manager->DeleteAllComputers();
    } catch (const std::exception& error) {
        // The wait cursor is lifted while the error box is open, then set again so the final
        // restore balances the one set at the start.
        QApplication::restoreOverrideCursor();
        ShowError(this, QString::fromStdString(error.what()));
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    WriteCounts();
    QApplication::restoreOverrideCursor();
}

void TMainForm::DeleteUsers()
{
    for (TUser* user : SelectedUsers()) {
        // A user is taken out of both models, since it may appear in either. Errors are shown one
        // user at a time and the loop goes on; no row is put back.
        m_userRows->Remove(user);
        m_localUserRows->Remove(user);
        try {
            m_manager->DeleteUser(user);
        } catch (const std::exception& error) {
            ShowError(this, QString::fromStdString(error.what()));
        }
    }
    WriteCounts();
}

void TMainForm::DeleteAllUsers()
{
    if (!AskYesNo(this, tr("This will delete all stored data for all users.") + QLatin1Char('\n') +
                            tr("Do you still want to continue?")))
        return;
    // The rows are cleared before the manager call and stay cleared if it throws.
    m_userRows->Clear();
    m_localUserRows->Clear();
    try {
        m_manager->DeleteAllUsers();
    } catch (const std::exception& error) {
        ShowError(this, QString::fromStdString(error.what()));
    }
    WriteCounts();
}

} // namespace horalis
