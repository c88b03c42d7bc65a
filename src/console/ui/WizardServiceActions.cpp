// The wizard's buttons for the services of this PC: the server alone on the
// network page, server and agent on the stand-alone page.
#include "console/ui/WizardForm.h"

#include "console/data/MPManager.h"
#include "console/data/VURedaSettings.h"
#include "console/ui/MessageBoxes.h"
#include "core/ThisProduct.h"
#include "platform/NetworkIdentity.h"
#include "platform/ServiceControl.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

namespace horalis {

namespace {

// The error texts of one service.
struct ServiceTexts {
    QString starting;
    QString installing;
    QString stopping;
    QString uninstalling;
};

// Any service name other than ClientServiceName gets the server texts.
ServiceTexts TextsFor(const std::string& serviceName)
{
    if (serviceName == ClientServiceName)
        return {TWizardForm::tr("An error occurred starting the Horalis Agent."),
                TWizardForm::tr("An error occurred installing the Horalis Agent."),
                TWizardForm::tr("An error occurred stopping the Horalis Agent."),
                TWizardForm::tr("An error occurred uninstalling the Horalis Agent.")};
    return {TWizardForm::tr("An error occurred starting the Horalis server."),
            TWizardForm::tr("An error occurred installing the Horalis server."),
            TWizardForm::tr("An error occurred stopping the Horalis server."),
            TWizardForm::tr("An error occurred uninstalling the Horalis server.")};
}

QString StartRightsLine()
{
    return TWizardForm::tr("Please check you have rights to start services on this PC");
}

QString StopRightsLine()
{
    return TWizardForm::tr("Please check you have rights to stop services on this PC");
}

QString AdministratorLine()
{
    return TWizardForm::tr("You need to be logged in as an administrator.");
}

// Only stopped, running and start-pending count as installed; not-installed, unreachable and any
// other value give false.
bool Installed(int state)
{
    return state == platform::ServiceStopped || state == platform::ServiceRunning ||
           state == platform::ServiceStartPending;
}

// Shows the hourglass until the scope ends.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so each construct pushes one and its destructor pops
    // it, and nested guards balance. Copying is deleted so one push is never restored twice.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

// Any state not listed, such as an unreachable service manager, shows "Unknown".
QString TWizardForm::StateText(int state) const
{
    switch (state) {
    case platform::ServiceNotInstalled:
        return tr("Uninstalled");
    case platform::ServiceStopped:
        return tr("Installed");
    case platform::ServiceRunning:
        return tr("Started");
    case platform::ServiceStartPending:
        return tr("Starting");
    default:
        return tr("Unknown");
    }
}

void TWizardForm::ShowServerState()
{
    // With no service control object, the label, flag and button text keep whatever they held
    // before.
    if (!m_services)
        return;
    const int state = m_services->GetServiceStatus(ServerProgramName);
    m_serverStatus->setText(StateText(state));
    // Only a running server switches the button to Uninstall; stopped or starting still offers
    // Install.
    m_serverButtonUninstalls = state == platform::ServiceRunning;
    m_netServiceButton->setText(m_serverButtonUninstalls ? tr("Uninstall") : tr("Install"));
}

void TWizardForm::ShowLocalStates()
{
    if (!m_services)
        return;
    const int client = m_services->GetServiceStatus(ClientServiceName);
    const int server = m_services->GetServiceStatus(ServerProgramName);
    m_localClientStatus->setText(StateText(client));
    m_localServerStatus->setText(StateText(server));
    // Uninstall is offered only when both run; if the server runs and the agent is stopped,
    // Install is offered, and InstallAndStart skips the steps already done for each.
    m_localButtonUninstalls =
        client == platform::ServiceRunning && server == platform::ServiceRunning;
    m_localServiceButton->setText(m_localButtonUninstalls ? tr("Uninstall") : tr("Install"));
}

bool TWizardForm::ConfirmRights()
{
    if (m_services->CanControlServices())
        return true;
    return AskYesNo(this, tr("You do not appear to have administrative rights on this PC.") +
                                QLatin1Char('\n') + tr("Continue anyway?"));
}

// Splits m_servicePauseMs into five waits, e.g. 1000 ms gives five of 200 ms. Each nested event
// loop also delivers user input, not only paint events.
void TWizardForm::ShortPause()
{
    // Five short waits, the window painting in between.
    for (int i = 0; i < 5; ++i) {
        QEventLoop loop;
        QTimer::singleShot(m_servicePauseMs / 5, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

void TWizardForm::ServiceError(const QString& text, ServiceTask task,
                               const std::string& serviceName, const std::string& reason)
{
    // The message is the caller's text, then the system's reason, then the administrator command,
    // each after a blank line and each left out when empty.
    QString message = text;
    if (!reason.empty())
        message += QStringLiteral("\n\n") +
                   tr("The system said: %1").arg(QString::fromStdString(reason));
    const std::string command = m_services->AdminCommand(task, serviceName);
    if (!command.empty())
        message += QStringLiteral("\n\n") +
                   tr("An administrator can do it with this command, run as root:") +
                   QLatin1Char('\n') + QString::fromStdString(command);
    ShowError(this, message);
}

bool TWizardForm::InstallAndStart(const std::string& serviceName)
{
    const ServiceTexts texts = TextsFor(serviceName);
    // Unreachable or not installed: install, pause and re-read the state. If it is then stopped,
    // start it. A service already running or starting passes both checks and returns true with no
    // action.
    int state = m_services->GetServiceStatus(serviceName);
    std::string reason;
    if (state == platform::ServiceManagerUnreachable || state == platform::ServiceNotInstalled) {
        if (!m_services->InstallService(serviceName, reason)) {
            // Registered, but it would not start (the agent's install starts
            // it as well).
            if (Installed(m_services->GetServiceStatus(serviceName)))
                ServiceError(texts.starting + QLatin1Char('\n') + StartRightsLine(),
                             ServiceTask::Start, serviceName, reason);
            else
                ServiceError(texts.installing + QLatin1Char('\n') + AdministratorLine(),
                             ServiceTask::Install, serviceName, reason);
            return false;
        }
        ShortPause();
        // Re-read so that a service the install has already started is not started a second time.
        state = m_services->GetServiceStatus(serviceName);
    }
    if (state == platform::ServiceStopped) {
        if (!m_services->StartService(serviceName, reason)) {
            ServiceError(texts.starting + QLatin1Char('\n') + StartRightsLine(),
                         ServiceTask::Start, serviceName, reason);
            return false;
        }
        ShortPause();
    }
    return true;
}

bool TWizardForm::StopAndRemove(const std::string& serviceName)
{
    const ServiceTexts texts = TextsFor(serviceName);
    int state = m_services->GetServiceStatus(serviceName);
    std::string reason;
    // After a successful stop, the state is set to stopped without re-querying, so the removal
    // step below always runs next.
    if (state == platform::ServiceRunning || state == platform::ServiceStartPending) {
        if (!m_services->StopService(serviceName, reason)) {
            ServiceError(texts.stopping + QLatin1Char('\n') + StopRightsLine(), ServiceTask::Stop,
                         serviceName, reason);
            return false;
        }
        ShortPause();
        state = platform::ServiceStopped;
    }
    // A service that is not installed is left alone and counts as success.
    if (Installed(state)) {
        if (!m_services->RemoveService(serviceName, reason)) {
            ServiceError(texts.uninstalling + QLatin1Char('\n') + AdministratorLine(),
                         ServiceTask::Remove, serviceName, reason);
            return false;
        }
        ShortPause();
    }
    return true;
}

void TWizardForm::LocalInstallService()
{
    if (!ConfirmRights())
        return;
    {
        // The hourglass stays up through the error boxes in this block; it goes before the states
        // are re-read.
        WaitCursor hourglass;
        // The agent copies its settings from the prepared file: it must name
        // this PC and the port shown on this page.
        m_settings->SetServerHost(GetComputerFQDN());
        m_settings->SetServerPort(m_localPort->value());
        // Short-circuit: the server file is saved only if the client file was, and no service is
        // touched when either save fails.
        if (!m_settings->SaveClientIni(m_manager->ClientIniFile()) ||
            !m_settings->SaveServerIni(m_manager->ServerIniFile())) {
            ShowError(this, tr("The settings could not be saved (%1).")
                                .arg(QString::fromStdString(m_settings->LastError())));
        } else if (InstallAndStart(ServerProgramName)) {
            // The agent is installed only after the server succeeded; its result is not checked,
            // because the states shown afterwards reflect it.
            InstallAndStart(ClientServiceName);
        }
    }
    // Lets pending events run before the service states are read again.
    QApplication::processEvents();
    ShowLocalStates();
}

void TWizardForm::LocalUninstallService()
{
    if (!ConfirmRights())
        return;
    {
        WaitCursor hourglass;
        // Server first; the agent is removed only if the server's removal succeeded.
        if (StopAndRemove(ServerProgramName))
            StopAndRemove(ClientServiceName);
    }
    ShowLocalStates();
}

void TWizardForm::NetInstallServerService()
{
    if (!ConfirmRights())
        return;
    // The host is set before the already-installed check, so it changes in memory even on the
    // early return; it is saved only on the install path.
    m_settings->SetServerHost(GetComputerFQDN());
    const int state = m_services->GetServiceStatus(ServerProgramName);
    if (state == platform::ServiceRunning || state == platform::ServiceStartPending) {
        ShowInformation(this, tr("The Horalis server has already been installed"));
        ShowServerState();
        return;
    }
    bool started = false;
    {
        WaitCursor hourglass;
        // The server is registered with the prepared server settings file,
        // which must hold the port of this page before it first starts.
        m_settings->SetServerPort(m_serverPort->value());
        if (!m_settings->SaveServerIni(m_manager->ServerIniFile()))
            ShowError(this, tr("The settings could not be saved (%1).")
                                .arg(QString::fromStdString(m_settings->LastError())));
        else
            started = InstallAndStart(ServerProgramName);
    }
    // Shown after the hourglass scope has ended, so the success box appears with the normal
    // cursor.
    if (started)
        ShowInformation(this, tr("Horalis Server installed OK"));
    ShowServerState();
}

void TWizardForm::NetUninstallServerService()
{
    if (!ConfirmRights())
        return;
    {
        WaitCursor hourglass;
        // The result is not checked; ShowServerState shows whatever state the attempt left.
        StopAndRemove(ServerProgramName);
    }
    ShowServerState();
}

} // namespace horalis
