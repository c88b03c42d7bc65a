#pragma once

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QTreeView;

namespace horalis {

class ActionsModel;
class TComputer;
class TMPManager;

// The "Actions" window: the PCs the console has given jobs, each with what
// its job is doing or how it ended. It keeps the computers alive while it
// lists them (a computer deleted meanwhile stays listed until cleared) and
// repaints on every job notification of its manager.
class TPCInstallProgressForm : public QWidget {
    Q_OBJECT
public:
    explicit TPCInstallProgressForm(QWidget* parent = nullptr);
    ~TPCInstallProgressForm() override;

    // Listens to `manager`'s job notifications (and no longer to a previous
    // manager's); null: to none.
    void SetManager(TMPManager* manager);

    // Adds a row unless the computer is listed already.
    void AddComputer(TComputer& computer);
    // Removes every row.
    void ClearAll();
    // Removes the rows whose computer has no job current or queued.
    void ClearCompleted();

    int RowCount() const;
    // The texts of a row: the computer's name and its status.
    QString NameText(int row) const;
    QString StatusText(int row) const;

    QTreeView* Tree() const { return m_tree; }

private:
    void Repaint();

    TMPManager* m_manager = nullptr;
    ActionsModel* m_model = nullptr;
    QTreeView* m_tree = nullptr;
    QLabel* m_status = nullptr;
};

// The status column's text and picture for a computer (what a job does now,
// or how the last one ended).
QString ActionsStatusText(const TComputer& computer);
// 0: none, 1: busy (queued or under way), 2: needs a look (the agent is
// installed but stopped, or runs an older version than expected).
int ActionsStateImage(const TComputer& computer);

} // namespace horalis
