#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;

namespace horalis {

class TMPManager;
class TNetEnumThread;

// The small modal dialog behind a scan for PCs or user accounts: it runs the
// scan thread while it is shown, says what is being examined, and hands
// every find to the owner's handler on this (the UI) thread. Closing it
// before the scan ends sets the manager's ScanCancelled and ends the scan.
class TNetScanProgressForm : public QDialog {
    Q_OBJECT
public:
    // A find: the PC's name and address, or the login and display name.
    // False stops the scan.
    using FoundHandler = std::function<bool(const std::string& name, const std::string& second)>;

    explicit TNetScanProgressForm(QWidget* parent = nullptr);
    ~TNetScanProgressForm() override;

    void SetManager(TMPManager* manager) { m_manager = manager; }
    // Users (true) or PCs (false, the default); set before showing.
    void SetUsersMode(bool users) { m_usersMode = users; }
    void SetFoundHandler(FoundHandler handler) { m_found = std::move(handler); }
    // Runs on the scan thread object before it starts: where the owner (or a
    // test) replaces an enumerator.
    void SetThreadPreparation(std::function<void(TNetEnumThread&)> prepare) {
        m_prepare = std::move(prepare);
    }

    // The scan ran to its end (not cancelled).
    bool Finished() const { return m_finished; }
    QString CurrentItem() const;

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void StartScan();
    void Drain();

    TMPManager* m_manager = nullptr;
    bool m_usersMode = false;
    bool m_finished = false;
    FoundHandler m_found;
    std::function<void(TNetEnumThread&)> m_prepare;
    std::unique_ptr<TNetEnumThread> m_thread;
    QLabel* m_currentItem = nullptr;
    QProgressBar* m_marquee = nullptr;
};

} // namespace horalis
