/*
 * Modal progress dialog that runs one TNetEnumThread scan, for computers or users depending on
 * m_usersMode. The scan starts on the first showing, once a manager is set. The thread's wake-up
 * hook queues Drain onto this object, and Drain calls DrainNotifications. The finish callback
 * marks the scan finished and accepts. Cancel, Escape or closing go through done, which flags the
 * manager's scan as cancelled and terminates the thread. The find callback and the prepare hook
 * are optional.
 */
#include "console/ui/NetScanProgressForm.h"

#include "console/data/MPManager.h"
#include "console/network/NetEnumThread.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace horalis {

TNetScanProgressForm::TNetScanProgressForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("NetScanProgressForm"));
    setWindowTitle(tr("Scanning"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* title = new QLabel(tr("Scanning for Networked PCs"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* checking = new QLabel(tr("Checking: "), this);
    m_currentItem = new QLabel(this);
    m_currentItem->setObjectName(QStringLiteral("CurrentPCLabel"));
    m_currentItem->setMinimumWidth(260);
    // Plain text, so scanned names are shown as typed and never read as rich text.
    m_currentItem->setTextFormat(Qt::PlainText);
    m_marquee = new QProgressBar(this);
    m_marquee->setRange(0, 0); // a busy bar: a scan cannot say how far it is
    m_marquee->setTextVisible(false);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("Button1"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* itemRow = new QHBoxLayout;
    itemRow->addWidget(checking);
    itemRow->addWidget(m_currentItem, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(itemRow);
    layout->addWidget(m_marquee);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

TNetScanProgressForm::~TNetScanProgressForm()
{
    // The scan thread posts to this object: it must be gone first.
    m_thread.reset();
}

QString TNetScanProgressForm::CurrentItem() const
{
    return m_currentItem->text();
}

void TNetScanProgressForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first showing starts a scan; later showings find m_thread set. Without a manager,
    // no scan is started.
    if (!m_thread && m_manager != nullptr)
        StartScan();
}

void TNetScanProgressForm::StartScan()
{
    m_thread = std::make_unique<TNetEnumThread>(*m_manager);
    m_thread->EnumerateUsers = m_usersMode;
    // With no network mode in the settings, only local accounts are listed.
    m_thread->LocalAccountsOnly = !m_manager->Settings().Networked();
    auto found = [this](const std::string& name, const std::string& second) {
        // Without a find callback, every find is accepted.
        return m_found ? m_found(name, second) : true;
    };
    if (m_usersMode)
        m_thread->OnUserFound = found;
    else
        m_thread->OnComputerFound = found;
    m_thread->OnProgress = [this](const std::string& item) {
        m_currentItem->setText(QString::fromStdString(item));
    };
    m_thread->OnFinished = [this](TNetEnumThread&) {
        // m_finished is set before accept so that done treats this as a normal end and does not
        // cancel.
        m_finished = true;
        accept();
    };
    // The prepare hook runs after the callbacks are set and before Start, so it can adjust the
    // thread or replace them.
    if (m_prepare)
        m_prepare(*m_thread);
    m_thread->SetWakeUp([this] {
        // The wake-up is queued onto this object, so Drain runs in the dialog's thread whichever
        // thread calls the hook.
        QMetaObject::invokeMethod(this, &TNetScanProgressForm::Drain, Qt::QueuedConnection);
    });
    m_thread->Start();
}

void TNetScanProgressForm::Drain()
{
    // m_thread may already be gone when a queued Drain arrives.
    if (m_thread)
        m_thread->DrainNotifications();
}

void TNetScanProgressForm::done(int result)
{
    // Reached by the finish callback's accept, where m_finished is true and nothing is stopped, or
    // by Cancel, Escape or closing while the scan is still running.
    if (m_thread && !m_finished) {
        // Closed by the user: the finds still under way are refused and the
        // scan stops at its next step.
        if (m_manager != nullptr)
            m_manager->ScanCancelled = true;
        m_thread->Terminate();
    }
    QDialog::done(result);
}

} // namespace horalis
