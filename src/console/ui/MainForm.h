#pragma once

#include <QMainWindow>

#include <cstdint>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractItemModel;
class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QToolBar;
class QTreeView;

namespace horalis {

class ComputerGridModel;
class GridSortProxy;
class TComputer;
class TMPManager;
class TNetEnumThread;
class TOptionTree;
class TPCInstallProgressForm;
class SshPasswordPrompt;
class TUser;
class UserGridModel;

// The console's main window: the computers and the user accounts the
// console knows, in grids, with the work on them as actions (menus, tool
// bars, context menus, the option lists at the left of each page). All work
// goes through the console manager, which the window owns. Two modes, from
// the "Networked" setting: a Computers and a Users page, or a Single PC page
// with this PC's accounts.
class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    enum class Page { Computers = 0, Users = 1, SinglePC = 2 };

    explicit TMainForm(std::unique_ptr<TMPManager> manager, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Starts the manager and fills the grids. On failure shows the error box
    // and returns false; the window is then not to be shown.
    bool Initialise();
    bool InitFailed() const { return m_initFailed; }
    // The four lines that say a start failed and why.
    static QString InitialisationErrorText(const std::string& error);

    // What runs once after the first showing: the configuration (the wizard
    // when there is none yet) and the first scans of empty lists. False when
    // the window closes because there is still no configuration.
    bool RunStartup();

    TMPManager& Manager() { return *m_manager; }
    // Config.ini exists and its settings were read.
    bool Configured() const;
    Page CurrentPage() const;
    bool Networked() const;

    // The grids and their rows (tests and the option lists use them).
    QTreeView* ComputersGrid() const { return m_computersGrid; }
    QTreeView* UsersGrid() const; // of the current mode
    ComputerGridModel& ComputerRows() { return *m_computerRows; }
    UserGridModel& UserRows(); // of the current mode
    std::vector<TComputer*> SelectedComputers() const;
    std::vector<TUser*> SelectedUsers() const;
    void SelectComputers(const std::vector<TComputer*>& computers);
    void SelectUsers(const std::vector<TUser*>& users);

    // An action by its object name ("InstallAgentAction", …).
    QAction* Action(const QString& name) const;
    // The option lists of the Computers, Users and Single PC pages.
    TOptionTree* OptionTree(Page page) const;
    TPCInstallProgressForm* ActionsWindow() const { return m_actionsWindow; }
    // Asks PCs' SSH passwords for the jobs (tests answer through it).
    SshPasswordPrompt& PasswordPrompt() { return *m_passwordPrompt; }
    // "Computers: %d" and "Users: %d".
    QString CountsText() const;

    // Runs on each scan's thread before it starts (tests replace the
    // enumerators there).
    void SetScanPreparation(std::function<void(TNetEnumThread&)> prepare) {
        m_scanPreparation = std::move(prepare);
    }

    // The search panels: next (forward) or previous on the page's grid.
    void SearchComputers(bool forward);
    void SearchUsers(bool forward);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Building the window.
    void BuildActions();
    void BuildMenus();
    void BuildPages();
    QWidget* BuildComputersPage();
    QWidget* BuildUsersPage(bool local);
    QToolBar* BuildTemplateToolBar(bool computers);
    QWidget* BuildSearchPanel(bool computers);
    QTreeView* BuildGrid(QAbstractItemModel* rows, GridSortProxy*& proxy, int mainColumn);

    // The option lists.
    TOptionTree* BuildOptionTree(QGroupBox& box, const QString& name);
    void FillOptionTrees();
    void RunOption(const TOptionTree& tree, int tag);
    void SyncOptions(std::size_t computers, std::size_t users);

    // Templates.
    enum class TemplateChoice { Existing, New, None };
    void BuildTemplateActions();
    // The template for an assignment: picked, made in the editor, or none.
    // False when the user gave up.
    bool ChooseTemplate(TemplateChoice choice, std::int32_t preset, std::int32_t& id);
    void AssignToComputers(TemplateChoice choice);
    void AssignToUsers(TemplateChoice choice);
    void EditTemplates();
    // Computers and users whose template is gone get none.
    void ClearDeletedAssignments(const std::function<bool(std::int32_t)>& isDeleted);
    void RefreshTemplateColumns();

    // The setup wizard: at the first start and from the Options button.
    void RunOptions(bool fromButton);

    // Small dialogs.
    void AddUsers();
    void ShowAbout();

    // Pages and grids.
    void ShowPagesOfMode();
    void FillGrids();
    void WriteCounts();
    void UpdateActions();
    void FindLocalComputer();

    // Scans.
    void FindPCs();
    void FindUsers();
    bool Scan(bool users);

    // Jobs and deletions.
    TPCInstallProgressForm& EnsureActionsWindow();
    void InstallAgent();
    void RemoveAgent();
    void QueueChecks(bool refresh);
    void DeleteComputers();
    void DeleteAllComputers();
    void DeleteUsers();
    void DeleteAllUsers();

    // Shutdown.
    bool MayClose();
    // "Screens.ini" in the data folder: where the windows were.
    std::string ScreensFile() const;

    std::unique_ptr<TMPManager> m_manager;
    bool m_initFailed = false;
    bool m_startupDone = false;
    bool m_foundNewPCs = false;
    bool m_foundNewUsers = false;
    bool m_pcSearchRestart = true;
    bool m_userSearchRestart = true;
    TComputer* m_localComputer = nullptr;
    std::function<void(TNetEnumThread&)> m_scanPreparation;
    std::unique_ptr<SshPasswordPrompt> m_passwordPrompt;

    QStackedWidget* m_pages = nullptr;
    QAction* m_computersView = nullptr;
    QAction* m_usersView = nullptr;
    QAction* m_viewSeparator = nullptr;
    ComputerGridModel* m_computerRows = nullptr;
    UserGridModel* m_userRows = nullptr;
    UserGridModel* m_localUserRows = nullptr;
    GridSortProxy* m_computerSort = nullptr;
    GridSortProxy* m_userSort = nullptr;
    GridSortProxy* m_localUserSort = nullptr;
    QTreeView* m_computersGrid = nullptr;
    QTreeView* m_usersGrid = nullptr;
    QTreeView* m_localUsersGrid = nullptr;
    QLineEdit* m_pcSearchBox = nullptr;
    QLineEdit* m_userSearchBox = nullptr;
    QCheckBox* m_pcMatchCase = nullptr;
    QCheckBox* m_userMatchCase = nullptr;
    QLabel* m_counts = nullptr;
    TOptionTree* m_pcOptions = nullptr;
    TOptionTree* m_userOptions = nullptr;
    TOptionTree* m_localOptions = nullptr;
    TPCInstallProgressForm* m_actionsWindow = nullptr;
};

} // namespace horalis
