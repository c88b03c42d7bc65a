/*
 * Implements the console's main window, which owns the manager passed in. The constructor creates
 * the row models, then the named actions, the menus and toolbar that look those actions up by
 * name, and then three stacked pages: computers, users, and a single-PC users page. The manager is
 * initialised by Initialise(), which must succeed before RunStartup() and the grids mean anything.
 * Job threads reach the window through a wake-up callback that queues work onto the event loop. A
 * polling timer keeps the status-bar counts current. Closing checks the services, then saves the
 * lists and the window placement.
 */
#include "console/ui/MainForm.h"

#include "console/data/Computer.h"
#include "console/data/ComputerList.h"
#include "console/data/MPManager.h"
#include "console/data/User.h"
#include "console/data/UserList.h"
#include "console/ui/ComputerGridModel.h"
#include "console/ui/MessageBoxes.h"
#include "console/ui/PCInstallProgressForm.h"
#include "console/ui/SshPasswordPrompt.h"
#include "console/ui/UserGridModel.h"
#include "console/ui/WindowPlacement.h"
#include "platform/NetworkIdentity.h"
#include "platform/ServiceControl.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>

namespace horalis {

namespace {

constexpr int DesignWidth = 770;
constexpr int DesignHeight = 448;
// This is the fixed width of each page's option panel. The design size is also the window's
// minimum size.
constexpr int OptionsWidth = 209;

} // namespace

TMainForm::TMainForm(std::unique_ptr<TMPManager> manager, QWidget* parent)
    : QMainWindow(parent), m_manager(std::move(manager))
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(tr("Horalis Console"));
    // The models exist before BuildPages, because BuildGrid wraps them in sort proxies. Two user
    // models are needed, one for the Users page and one for the single-PC page.
    m_computerRows = new ComputerGridModel(*m_manager, this);
    m_userRows = new UserGridModel(*m_manager, this);
    m_localUserRows = new UserGridModel(*m_manager, this);
    // BuildActions must run before BuildMenus and BuildPages, which fetch the actions by object
    // name with Action().
    BuildActions();
    BuildMenus();
    BuildPages();
    m_counts = new QLabel(this);
    m_counts->setObjectName(QStringLiteral("Counts"));
    statusBar()->addWidget(m_counts, 1);
    setMinimumSize(DesignWidth, DesignHeight);
    resize(DesignWidth, DesignHeight);

    m_passwordPrompt = std::make_unique<SshPasswordPrompt>(this);
    // Jobs that need an SSH password ask for it through this window-owned prompt.
    m_manager->SetPasswordPrompt(m_passwordPrompt->Prompt());

    // Job threads only queue their news; the event loop relays it here.
    m_manager->JobHelper().SetWakeUp([this] {
        // The wake-up is called on a job thread. The queued call makes the draining run on this
        // window's thread, inside its event loop.
        QMetaObject::invokeMethod(
            this, [this] { m_manager->DrainJobNotifications(); }, Qt::QueuedConnection);
    });
    // This handler redraws the computer rows, then recomputes which actions are enabled.
    m_manager->OnJobsChanged = [this](TMPManager&) {
        m_computerRows->RefreshAll();
        UpdateActions();
    };
    // The lists also change under the window (a scan, another flow): the
    // counts follow.
    auto* idle = new QTimer(this);
    // Every 250 ms, the counts are rewritten only if the manager flagged a change, and then the
    // flag is cleared.
    connect(idle, &QTimer::timeout, this, [this] {
        if (m_manager->ListsChanged) {
            WriteCounts();
            m_manager->ListsChanged = false;
        }
    });
    idle->start(250);
}

TMainForm::~TMainForm()
{
    // No job may post to a window that is going, nor wait for its dialogs.
    m_passwordPrompt->Close();
    // Clearing the callbacks first stops any later job news from reaching a window that is being
    // destroyed.
    m_manager->JobHelper().SetWakeUp({});
    m_manager->OnJobsChanged = nullptr;
    if (m_actionsWindow != nullptr) {
        SaveFormPlacement(*m_actionsWindow, ScreensFile(), "Install Progress");
        // The progress window is detached from the manager before it is deleted, and its placement
        // is saved under its own section.
        m_actionsWindow->SetManager(nullptr);
        delete m_actionsWindow;
    }
    // Jobs are stopped here unless a stop is already under way.
    if (!m_manager->Stopping())
        m_manager->StopAll();
}

QString TMainForm::InitialisationErrorText(const std::string& error)
{
    return tr("There was a problem initialising Horalis.") + QLatin1Char('\n') + tr("The error was:") +
           QLatin1Char('\n') + QString::fromStdString(error) + QLatin1Char('\n') + tr("Cannot continue.");
}

bool TMainForm::Initialise()
{
    // A failure sets m_initFailed. That flag makes RunStartup refuse to run, lets the window close
    // without questions, and skips saving.
    if (!m_manager->Initialise()) {
        m_initFailed = true;
        ShowError(this, InitialisationErrorText(m_manager->LastError()));
        return false;
    }
    RestoreFormPlacement(*this, ScreensFile(), "Main");
    // The pages for the current mode are chosen before the grids are filled, because FillGrids
    // uses whichever users grid that mode shows.
    ShowPagesOfMode();
    FillGrids();
    WriteCounts();
    // The next search in either panel starts from the top.
    m_pcSearchRestart = true;
    m_userSearchRestart = true;
    UpdateActions();
    return true;
}

bool TMainForm::Networked() const
{
    return m_manager->Settings().Networked();
}

TMainForm::Page TMainForm::CurrentPage() const
{
    // The cast requires Page's values to follow the order in which BuildPages adds the pages:
    // Computers, Users, SinglePC.
    return static_cast<Page>(m_pages->currentIndex());
}

QTreeView* TMainForm::UsersGrid() const
{
    // Networked mode uses the Users page grid. Otherwise the single-PC page grid is used, with its
    // own model, as in UserRows().
    return Networked() ? m_usersGrid : m_localUsersGrid;
}

UserGridModel& TMainForm::UserRows()
{
    return Networked() ? *m_userRows : *m_localUserRows;
}

QAction* TMainForm::Action(const QString& name) const
{
    // Actions are found by object name among the window's children, so every name must be unique.
    // An unknown name gives null.
    return findChild<QAction*>(name);
}

TOptionTree* TMainForm::OptionTree(Page page) const
{
    switch (page) {
    case Page::Computers:
        return m_pcOptions;
    case Page::Users:
        return m_userOptions;
    case Page::SinglePC:
        return m_localOptions;
    }
    return nullptr;
}

void TMainForm::BuildActions()
{
    struct Definition {
        const char* name;
        QString text;
        void (TMainForm::*handler)();
    };
    // A null handler marks an action that is connected after the loop, to a lambda with an
    // argument.
    const Definition definitions[] = {
        {"FindPCsAction", tr("Find &PCs"), &TMainForm::FindPCs},
        {"FindUsersAction", tr("Find &Users"), &TMainForm::FindUsers},
        {"InstallAgentAction", tr("Install Agent"), &TMainForm::InstallAgent},
        {"RemoveAgentAction", tr("Remove Agent"), &TMainForm::RemoveAgent},
        {"AgentVersionCheckAction", tr("Check Agent Status"), nullptr},
        {"RefreshSettingsAction", tr("Refresh Active Template"), nullptr},
        {"DeleteComputerAction", tr("Delete Computer"), &TMainForm::DeleteComputers},
        {"DeleteAllComputersAction", tr("Delete all Computers"), &TMainForm::DeleteAllComputers},
        {"DeleteUserAction", tr("Delete User"), &TMainForm::DeleteUsers},
        {"DeleteAllUsersAction", tr("Delete all Users"), &TMainForm::DeleteAllUsers},
        {"AddUserAction", tr("Add Users"), &TMainForm::AddUsers},
    };
    for (const Definition& definition : definitions) {
        // Each action is parented to the window, so Action() can find it later by name.
        auto* action = new QAction(definition.text, this);
        action->setObjectName(QString::fromLatin1(definition.name));
        if (definition.handler != nullptr)
            connect(action, &QAction::triggered, this, definition.handler);
    }
    // The template actions have to exist before the pages build their toolbars and context menus.
    BuildTemplateActions();
    connect(Action(QStringLiteral("AgentVersionCheckAction")), &QAction::triggered, this,
            [this] { QueueChecks(false); });
    connect(Action(QStringLiteral("RefreshSettingsAction")), &QAction::triggered, this,
            [this] { QueueChecks(true); });
}

void TMainForm::BuildMenus()
{
    QMenu* file = menuBar()->addMenu(tr("&File"));
    QAction* exit = file->addAction(tr("E&xit"));
    exit->setObjectName(QStringLiteral("Exit1"));
    // Exit closes the window, which goes through closeEvent and its checks.
    connect(exit, &QAction::triggered, this, &QWidget::close);
    QMenu* configure = menuBar()->addMenu(tr("Configure"));
    QAction* options = configure->addAction(tr("&Options"));
    options->setObjectName(QStringLiteral("ConfigButton"));
    connect(options, &QAction::triggered, this, [this] { RunOptions(true); });
    configure->addAction(Action(QStringLiteral("FindUsersAction")));
    configure->addAction(Action(QStringLiteral("FindPCsAction")));
    QMenu* help = menuBar()->addMenu(tr("&Help"));
    QAction* about = help->addAction(tr("&About"));
    about->setObjectName(QStringLiteral("TBItem2"));
    connect(about, &QAction::triggered, this, &TMainForm::ShowAbout);

    QToolBar* main = addToolBar(tr("Main"));
    main->setObjectName(QStringLiteral("MainToolBar"));
    main->setMovable(false);
    main->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_computersView = main->addAction(tr("Computers"));
    m_computersView->setObjectName(QStringLiteral("ComputersViewButton"));
    m_usersView = main->addAction(tr("Users"));
    m_usersView->setObjectName(QStringLiteral("UsersViewButton"));
    // An action group is exclusive by default, so only one of the two view buttons is checked at a
    // time.
    auto* views = new QActionGroup(this);
    for (QAction* view : {m_computersView, m_usersView}) {
        view->setCheckable(true);
        views->addAction(view);
    }
    connect(m_computersView, &QAction::triggered, this,
            [this] { m_pages->setCurrentIndex(static_cast<int>(Page::Computers)); });
    connect(m_usersView, &QAction::triggered, this,
            [this] { m_pages->setCurrentIndex(static_cast<int>(Page::Users)); });
    // The separator is kept so ShowPagesOfMode can hide it together with the view buttons.
    m_viewSeparator = main->addSeparator();
    QAction* optionsButton = main->addAction(tr("Options"));
    optionsButton->setObjectName(QStringLiteral("OptionsButton"));
    connect(optionsButton, &QAction::triggered, this, [this] { RunOptions(true); });
    main->addSeparator();
    main->addAction(Action(QStringLiteral("FindPCsAction")));
    main->addAction(Action(QStringLiteral("FindUsersAction")));
}

QTreeView* TMainForm::BuildGrid(QAbstractItemModel* rows, GridSortProxy*& proxy, int mainColumn)
{
    proxy = new GridSortProxy(this);
    proxy->setSourceModel(rows);
    // The proxy sorts by each cell's SortRole text with GridSortProxy's case-blind comparison, not
    // by the text shown.
    proxy->setSortRole(SortRole);
    auto* grid = new QTreeView(this);
    grid->setModel(proxy);
    grid->setRootIsDecorated(false);
    grid->setUniformRowHeights(true);
    grid->setSortingEnabled(true);
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The context menu shows whatever actions the page adds to the grid after this function
    // returns.
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    grid->sortByColumn(mainColumn, Qt::AscendingOrder);
    grid->header()->setSectionsMovable(false);
    // Any change in selection recomputes which actions are enabled.
    connect(grid->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { UpdateActions(); });
    return grid;
}

QWidget* TMainForm::BuildSearchPanel(bool computers)
{
    auto* panel = new QWidget(this);
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* box = new QLineEdit(panel);
    box->setObjectName(computers ? QStringLiteral("PCSearchBox") : QStringLiteral("UserSearchBox"));
    auto* next = new QToolButton(panel);
    next->setObjectName(computers ? QStringLiteral("PCNextSearch") : QStringLiteral("UserNextSearch"));
    next->setArrowType(Qt::DownArrow);
    next->setToolTip(tr("Find next"));
    auto* previous = new QToolButton(panel);
    previous->setObjectName(computers ? QStringLiteral("PCPrevSearch") : QStringLiteral("UserPrevSearch"));
    previous->setArrowType(Qt::UpArrow);
    previous->setToolTip(tr("Find previous"));
    auto* matchCase = new QCheckBox(tr("Match case"), panel);
    matchCase->setObjectName(computers ? QStringLiteral("PCMatchCaseCB") : QStringLiteral("UserMatchCasecb"));
    layout->addWidget(new QLabel(tr("Find:"), panel));
    layout->addWidget(box, 1);
    layout->addWidget(next);
    layout->addWidget(previous);
    layout->addWidget(matchCase);

    // The flag is a member of the window, so the reference captured by the lambda stays valid as
    // long as the connection exists.
    bool& restart = computers ? m_pcSearchRestart : m_userSearchRestart;
    // Typing a new text makes the next search start again from the first row, not from the
    // selection.
    connect(box, &QLineEdit::textEdited, this, [&restart] { restart = true; });
    auto search = [this, computers](bool forward) {
        computers ? SearchComputers(forward) : SearchUsers(forward);
    };
    // Pressing Return searches forward, like the Next button.
    connect(box, &QLineEdit::returnPressed, this, [search] { search(true); });
    connect(next, &QToolButton::clicked, this, [search] { search(true); });
    connect(previous, &QToolButton::clicked, this, [search] { search(false); });
    (computers ? m_pcSearchBox : m_userSearchBox) = box;
    (computers ? m_pcMatchCase : m_userMatchCase) = matchCase;
    return panel;
}

QToolBar* TMainForm::BuildTemplateToolBar(bool computers)
{
    auto* bar = new QToolBar(this);
    bar->setObjectName(computers ? QStringLiteral("PCToolBar") : QStringLiteral("UserToolBar"));
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    bar->addAction(Action(QStringLiteral("EditTemplatesAction")));
    const char* const names[] = {"ChangeTemplateAction", "NewTemplateAction", "ClearTemplateAction"};
    const char* const userNames[] = {"ChangeUserTemplateAction", "NewUserTemplateAction",
                                     "ClearUserTemplateAction"};
    // The Edit Templates action is shared by both toolbars. The other three actions differ for
    // computers and for users.
    for (const char* name : computers ? names : userNames)
        bar->addAction(Action(QString::fromLatin1(name)));
    return bar;
}

QWidget* TMainForm::BuildComputersPage()
{
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("tabComputers"));
    auto* options = new QGroupBox(tr("Options"), page);
    options->setObjectName(QStringLiteral("PCOptionsBox"));
    options->setFixedWidth(OptionsWidth);
    new QVBoxLayout(options);
    m_pcOptions = BuildOptionTree(*options, QStringLiteral("OptionTree1"));
    auto* right = new QGroupBox(tr("Computers"), page);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->addWidget(BuildTemplateToolBar(true));
    auto* label = new QLabel(
        tr("Any template you apply to a PC will be overridden by a template for the user logged into it."),
        right);
    label->setWordWrap(true);
    rightLayout->addWidget(label);
    m_computersGrid = BuildGrid(m_computerRows, m_computerSort, ComputerGridModel::PCColumn);
    m_computersGrid->setObjectName(QStringLiteral("vtwComputers"));
    m_computersGrid->header()->resizeSection(ComputerGridModel::PCColumn, 200);
    // Null entries in this list become separators in the grid's context menu.
    const char* const menu[] = {"InstallAgentAction",    "RemoveAgentAction",    nullptr,
                                "AgentVersionCheckAction", "RefreshSettingsAction", nullptr,
                                "ChangeTemplateAction",  nullptr,
                                "DeleteComputerAction",  "DeleteAllComputersAction"};
    for (const char* name : menu) {
        if (name == nullptr) {
            auto* separator = new QAction(m_computersGrid);
            separator->setSeparator(true);
            m_computersGrid->addAction(separator);
        } else {
            m_computersGrid->addAction(Action(QString::fromLatin1(name)));
        }
    }
    rightLayout->addWidget(m_computersGrid, 1);
    rightLayout->addWidget(BuildSearchPanel(true));
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(options);
    layout->addWidget(right, 1);
    return page;
}

QWidget* TMainForm::BuildUsersPage(bool local)
{
    auto* page = new QWidget(this);
    page->setObjectName(local ? QStringLiteral("tabSinglePC") : QStringLiteral("tabUsers"));
    auto* options = new QGroupBox(tr("Options"), page);
    options->setObjectName(local ? QStringLiteral("LocalOptionsBox") : QStringLiteral("UserOptionsBox"));
    options->setFixedWidth(OptionsWidth);
    new QVBoxLayout(options);
    (local ? m_localOptions : m_userOptions) =
        BuildOptionTree(*options, local ? QStringLiteral("LocalOptionTree") : QStringLiteral("OptionTree2"));
    auto* right = new QGroupBox(local ? tr("Templates") : tr("Users"), page);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->addWidget(BuildTemplateToolBar(false));
    // The single-PC page has no hint label, and no search panel (see below).
    if (!local) {
        auto* label = new QLabel(tr("Any template you apply to a user will override any template for the "
                                    "PC they are logged into."),
                                 right);
        label->setWordWrap(true);
        rightLayout->addWidget(label);
    }
    // The proxy is bound by reference so BuildGrid stores it directly in the member for this page.
    GridSortProxy*& proxy = local ? m_localUserSort : m_userSort;
    QTreeView* grid = BuildGrid(local ? m_localUserRows : m_userRows, proxy, UserGridModel::UserColumn);
    grid->setObjectName(local ? QStringLiteral("vtwLocalUsers") : QStringLiteral("vtwUsers"));
    grid->header()->resizeSection(UserGridModel::UserColumn, 160);
    grid->header()->resizeSection(UserGridModel::FullNameColumn, 200);
    grid->addAction(Action(QStringLiteral("ChangeUserTemplateAction")));
    auto* separator = new QAction(grid);
    separator->setSeparator(true);
    grid->addAction(separator);
    grid->addAction(Action(QStringLiteral("DeleteUserAction")));
    grid->addAction(Action(QStringLiteral("DeleteAllUsersAction")));
    grid->addAction(Action(QStringLiteral("AddUserAction")));
    (local ? m_localUsersGrid : m_usersGrid) = grid;
    rightLayout->addWidget(grid, 1);
    if (!local)
        rightLayout->addWidget(BuildSearchPanel(false));
    auto* layout = new QHBoxLayout(page);
    layout->addWidget(options);
    layout->addWidget(right, 1);
    return page;
}

void TMainForm::BuildPages()
{
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("MainPageControl"));
    // The order of addWidget sets the page indices that CurrentPage and Page rely on.
    m_pages->addWidget(BuildComputersPage());
    m_pages->addWidget(BuildUsersPage(false));
    m_pages->addWidget(BuildUsersPage(true));
    setCentralWidget(m_pages);
    // The option trees are filled only once all three pages have built them.
    FillOptionTrees();
}

void TMainForm::ShowPagesOfMode()
{
    const bool networked = Networked();
    // In single-PC mode, finding PCs and switching views are hidden, and only the single-PC page
    // is shown.
    Action(QStringLiteral("FindPCsAction"))->setVisible(networked);
    m_computersView->setVisible(networked);
    m_usersView->setVisible(networked);
    m_viewSeparator->setVisible(networked);
    if (networked) {
        m_computersView->setChecked(true);
        m_pages->setCurrentIndex(static_cast<int>(Page::Computers));
    } else {
        m_pages->setCurrentIndex(static_cast<int>(Page::SinglePC));
    }
}

void TMainForm::FillGrids()
{
    std::vector<TComputer*> computers;
    TComputerList& computerList = m_manager->Computers();
    computers.reserve(computerList.Count());
    for (std::size_t i = 0; i < computerList.Count(); ++i) {
        TComputer* computer = computerList.Items(i);
        // Every computer starts as Offline when loaded, whatever it was before.
        computer->SetStatus(ComputerStatus::Offline);
        computers.push_back(computer);
    }
    m_computerRows->SetItems(std::move(computers));

    std::vector<TUser*> users;
    TUserList& userList = m_manager->Users();
    users.reserve(userList.Count());
    for (std::size_t i = 0; i < userList.Count(); ++i)
        users.push_back(userList.Items(i));
    // Users go only into the model of the current mode, and that grid is sorted by user name.
    UserRows().SetItems(std::move(users));
    UsersGrid()->sortByColumn(UserGridModel::UserColumn, Qt::AscendingOrder);
}

std::string TMainForm::ScreensFile() const
{
    return (std::filesystem::path(m_manager->DataFolder()) / "Screens.ini").string();
}

QString TMainForm::CountsText() const
{
    // The counts come from the manager's lists, not from the grid rows.
    return tr("Computers: %1").arg(m_manager->Computers().Count()) + QStringLiteral("    ") +
           tr("Users: %1").arg(m_manager->Users().Count());
}

void TMainForm::WriteCounts()
{
    m_counts->setText(CountsText());
}

void TMainForm::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Narrow columns take an even share of the grid's width.
    QHeaderView* header = m_computersGrid->header();
    // Each column's share is the viewport width divided by the column count, minus one pixel. For
    // example, 800 pixels over 5 columns gives 160 − 1 = 159, so narrower columns grow to 159.
    const int share = static_cast<int>(
        std::lround(static_cast<double>(m_computersGrid->viewport()->width()) / header->count())) - 1;
    // The last column is not resized, and columns already wider than the share keep their width.
    // Only the computers grid is adjusted.
    for (int column = 0; column < header->count() - 1; ++column)
        if (header->sectionSize(column) < share)
            header->resizeSection(column, share);
}

void TMainForm::FindLocalComputer()
{
    const std::string name = GetComputerFQDN();
    // The local computer is looked up by its fully qualified name and is added to the list if it
    // is missing.
    TComputer* computer = m_manager->Computers().Find(name);
    if (computer == nullptr) {
        bool isNew = false;
        m_manager->FindOrAddComputer(name, "", computer, isNew);
    }
    m_localComputer = computer;
}

bool TMainForm::Configured() const
{
    // A settings file with only what an installation wrote into it (the
    // site's session text) is not a configuration yet.
    return m_manager->ConfigExists() && m_manager->Settings().Loaded();
}

bool TMainForm::RunStartup()
{
    if (m_initFailed)
        return false;
    // The startup steps run only once. A later call returns true without doing anything.
    if (m_startupDone)
        return true;
    m_startupDone = true;
    if (!Configured()) {
        // Without a configuration, the Options dialog is shown. Startup gives up if there is still
        // no configuration after it.
        RunOptions(false);
        if (!Configured())
            return false;
    }
    if (Networked()) {
        // Searches run only for lists that are still empty, so saved lists are not searched again
        // at every start.
        if (m_computerRows->rowCount() == 0)
            FindPCs();
        if (m_userRows->rowCount() == 0)
            FindUsers();
    } else {
        FindLocalComputer();
        if (m_localUserRows->rowCount() == 0)
            FindUsers();
    }
    return true;
}

bool TMainForm::MayClose()
{
    if (m_initFailed)
        return true;
    // The first argument to GetServiceStatus is always an empty string here.
    const auto running = [](const char* service) {
        return GetServiceStatus("", service) == platform::ServiceRunning;
    };
    // In networked mode only the server service is needed. On a single PC, both services must be
    // running.
    if (Networked()) {
        if (running("HoraSrv"))
            return true;
        return AskYesNo(this, tr("The Horalis Server is not running.") + QLatin1Char('\n') +
                                  tr("Horalis will not be able to communicate with your PCs.") +
                                  QLatin1Char('\n') + tr("Do you still want to exit?"));
    }
    // The wait cursor shows while both service queries run, and is restored before any question is
    // asked.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const bool bothRun = running("HoraClient") && running("HoraSrv");
    QApplication::restoreOverrideCursor();
    if (bothRun)
        return true;
    return AskYesNo(this, tr("The background Horalis processes are not running.") + QLatin1Char('\n') +
                              tr("Horalis will not be able to protect your PC.") + QLatin1Char('\n') +
                              tr("Do you still want to exit?"));
}

void TMainForm::closeEvent(QCloseEvent* event)
{
    if (!MayClose()) {
        event->ignore();
        return;
    }
    // After a failed initialisation, nothing is saved. The window closes without writing the lists
    // or its placement.
    if (!m_initFailed) {
        m_manager->Computers().SaveAll();
        m_manager->Users().SaveAll();
        SaveFormPlacement(*this, ScreensFile(), "Main");
    }
    event->accept();
}

} // namespace horalis
