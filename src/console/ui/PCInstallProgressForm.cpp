/*
 * Shows a table with one row per computer, giving its name and the state of its current or last
 * job, and a footer counting listed rows and rows with a job. ActionsModel holds the rows as
 * shared pointers and builds each cell on demand from ActionsStatusText and ActionsStateImage. The
 * form subscribes to its manager's job notifications through SetManager. Every notification, add
 * or clear calls Repaint, which marks all cells changed and recounts the footer. Nothing is
 * cached, so each repaint reads the computers' present state.
 */
#include "console/ui/PCInstallProgressForm.h"

#include "console/data/Computer.h"
#include "console/data/ComputerList.h"
#include "console/data/MPManager.h"
#include "console/network/UDPComms.h"
#include "console/ui/ConsolePictures.h"

#include <QAbstractTableModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

namespace horalis {

namespace {

// True while a job is waiting for or holding the computer; both the status text and the busy icon
// check this case first.
bool QueuedOrBusy(const TComputer& computer)
{
    const ComputerStatus status = computer.Status();
    return status == ComputerStatus::Queued || status == ComputerStatus::Busy;
}

bool HasJob(const TComputer& computer)
{
    // A computer that is neither queued nor busy still counts as having a job while its Operation
    // is set, so ClearCompleted keeps such rows.
    return QueuedOrBusy(computer) || computer.Operation() != ComputerOperation::None;
}

QString Text(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

QString ActionsStatusText(const TComputer& computer)
{
    const QString status = Text(computer.StatusText());
    // While a job is queued or running, the plain status text wins over the outcome of any earlier
    // job.
    if (QueuedOrBusy(computer))
        return status;
    const QString error = Text(computer.LastError());
    const bool ok = computer.LastJobOK();
    // Otherwise the text comes from how the last job ended: a failed Install with error "timeout"
    // gives "Error installing agent (timeout)", while a successful Communicate falls back to the
    // plain status.
    switch (computer.LastJobType()) {
    case JobType::Communicate:
        return ok ? status : TPCInstallProgressForm::tr("Error checking status (%1)").arg(error);
    case JobType::Install:
        return ok ? TPCInstallProgressForm::tr("Agent Installed OK")
                  : TPCInstallProgressForm::tr("Error installing agent (%1)").arg(error);
    case JobType::Uninstall:
        return ok ? TPCInstallProgressForm::tr("Agent uninstalled OK")
                  : TPCInstallProgressForm::tr("Error uninstalling agent (%1)").arg(error);
    case JobType::Refresh:
        return ok ? TPCInstallProgressForm::tr("Template refreshed OK")
                  : TPCInstallProgressForm::tr("Error refreshing template (%1)").arg(error);
    }
    // For a last job type outside the four cases, the result is the status followed by the error
    // in brackets when there is one.
    return error.isEmpty() ? status : QStringLiteral("%1 (%2)").arg(status, error);
}

int ActionsStateImage(const TComputer& computer)
{
    if (QueuedOrBusy(computer))
        return 1;
    const TRemotePCInfo& info = computer.PCInfo();
    // No warning while the computer does not report Responds() as 1, or while the last job left an
    // error.
    if (info.Responds() != 1 || !computer.LastError().empty())
        return 0;
    const int state = info.AgentState();
    // AgentState 2 always warns; states 3 and 4 warn only when an agent version is reported and
    // CompareVersions of the expected version against it returns 1.
    if (state == 2)
        return 2;
    const std::string version = info.AgentVersion();
    if ((state == 3 || state == 4) && !version.empty() &&
        CompareVersions(info.ExpectedVersion(), version) == 1)
        return 2;
    return 0;
}

// The rows of the window: computers held alive while listed.
class ActionsModel final : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        // Flat table: only the invisible root has children, so any valid parent has zero rows, and
        // likewise zero columns.
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 2; }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == 0 ? TPCInstallProgressForm::tr("Computer") : TPCInstallProgressForm::tr("Status");
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // Indexes beyond the rows yield an empty value, which NameText and StatusText turn into an
        // empty string.
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const TComputer& computer = *m_rows[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole)
            return index.column() == 0 ? Text(computer.Name()) : ActionsStatusText(computer);
        if (role == Qt::DecorationRole) {
            if (index.column() == 0)
                return ComputerIcon();
            // In column 1, image 0 falls through to an empty value, so only busy and warning rows
            // show an icon.
            switch (ActionsStateImage(computer)) {
            case 1:
                return BusyIcon();
            case 2:
                return WarningIcon();
            }
        }
        return {};
    }

    const TComputer& Row(int row) const { return *m_rows[static_cast<std::size_t>(row)]; }

    void Add(std::shared_ptr<TComputer> computer) {
        // Duplicates are found by pointer identity, which also matches an owned and a non-owning
        // pointer to the same computer, so adding a computer twice keeps one row.
        if (std::any_of(m_rows.begin(), m_rows.end(),
                        [&](const auto& row) { return row == computer; }))
            return;
        // Appends one row at the end; the begin/end pair lets attached views insert it without a
        // reset.
        beginInsertRows({}, rowCount(), rowCount());
        m_rows.push_back(std::move(computer));
        endInsertRows();
    }

    void Clear() {
        beginResetModel();
        m_rows.clear();
        endResetModel();
    }

    // Walks from the last row down so that erasing a row never shifts a row not yet tested; each
    // removal is announced separately.
    void RemoveIf(const std::function<bool(const TComputer&)>& completed) {
        for (int row = rowCount() - 1; row >= 0; --row) {
            if (!completed(Row(row)))
                continue;
            beginRemoveRows({}, row, row);
            m_rows.erase(m_rows.begin() + row);
            endRemoveRows();
        }
    }

    void Refresh() {
        if (!m_rows.empty())
            emit dataChanged(index(0, 0), index(rowCount() - 1, 1));
    }

private:
    // Owning entries keep a computer alive after its list drops it; the non-owning ones made in
    // AddComputer rely on the caller.
    std::vector<std::shared_ptr<TComputer>> m_rows;
};

TPCInstallProgressForm::TPCInstallProgressForm(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("PCInstallProgressForm"));
    setWindowTitle(tr("Actions"));
    m_model = new ActionsModel(this);
    m_tree = new QTreeView(this);
    m_tree->setObjectName(QStringLiteral("vtwComputers"));
    m_tree->setModel(m_model);
    m_tree->setRootIsDecorated(false);
    m_tree->setUniformRowHeights(true);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tree->header()->resizeSection(0, 200);
    m_tree->header()->resizeSection(1, 303);
    m_tree->header()->setStretchLastSection(true);

    auto* clear = new QPushButton(tr("Clear Completed"), this);
    clear->setObjectName(QStringLiteral("ClearButton"));
    connect(clear, &QPushButton::clicked, this, &TPCInstallProgressForm::ClearCompleted);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("StatusBar1"));

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_status, 1);
    bottom->addWidget(clear);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tree, 1);
    layout->addLayout(bottom);
    resize(540, 300);
    // Comes last because Repaint needs the model and the status label in place; at start it shows
    // a count of zero.
    Repaint();
}

TPCInstallProgressForm::~TPCInstallProgressForm()
{
    // Unsubscribes before destruction, since the registered callback captures this.
    SetManager(nullptr);
}

void TPCInstallProgressForm::SetManager(TMPManager* manager)
{
    // The old manager's listener is removed first, so this form stays registered with one manager
    // at a time; passing the current manager again re-registers it.
    if (m_manager != nullptr)
        m_manager->JobHelper().RemoveListener(this);
    m_manager = manager;
    if (m_manager != nullptr)
        m_manager->JobHelper().AddListener(
            this, [this](TRemoteFunctionsHelper&, JobNotification) { Repaint(); });
}

void TPCInstallProgressForm::AddComputer(TComputer& computer)
{
    std::shared_ptr<TComputer> shared;
    // A computer in a list shares the list's ownership when the list can supply a shared pointer
    // for it.
    if (computer.Owner() != nullptr)
        shared = computer.Owner()->Computers().Shared(&computer);
    if (!shared) // not in a list: the caller keeps it alive
        shared = std::shared_ptr<TComputer>(std::shared_ptr<TComputer>(), &computer);
    m_model->Add(std::move(shared));
    Repaint();
}

void TPCInstallProgressForm::ClearAll()
{
    m_model->Clear();
    Repaint();
}

void TPCInstallProgressForm::ClearCompleted()
{
    m_model->RemoveIf([](const TComputer& computer) { return !HasJob(computer); });
    Repaint();
}

int TPCInstallProgressForm::RowCount() const
{
    return m_model->rowCount();
}

QString TPCInstallProgressForm::NameText(int row) const
{
    // Reads through the model's display role so the text matches what the view shows; an
    // out-of-range row gives an empty string.
    return m_model->data(m_model->index(row, 0), Qt::DisplayRole).toString();
}

QString TPCInstallProgressForm::StatusText(int row) const
{
    return m_model->data(m_model->index(row, 1), Qt::DisplayRole).toString();
}

void TPCInstallProgressForm::Repaint()
{
    m_model->Refresh();
    int busy = 0;
    // Counts the rows that pass HasJob; for example, three listed rows with one queued give "PCs
    // listed: 3, with a job under way: 1".
    for (int row = 0; row < m_model->rowCount(); ++row)
        busy += HasJob(m_model->Row(row)) ? 1 : 0;
    m_status->setText(tr("PCs listed: %1, with a job under way: %2").arg(m_model->rowCount()).arg(busy));
}

} // namespace horalis
