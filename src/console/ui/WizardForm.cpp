/*
 * Runs the setup wizard's page flow. The constructor builds the pages. SetManager loads the
 * settings, the template connection and the password record into them. On the first show, FormShow
 * runs the slow look-ups once through a zero-delay timer: directory root, templates and service
 * states. Next and Back move between the five pages and check a page's input before leaving it,
 * while UpdateActions keeps the buttons in step. Finish and PreemptFinish end in SaveAll, which
 * accepts only when everything was written, and both close paths go through CloseQuery.
 */
#include "console/ui/WizardForm.h"

#include "console/data/MPManager.h"
#include "console/data/SettingsDB.h"
#include "console/data/VURedaSettings.h"
#include "console/network/DirectoryPath.h"
#include "console/network/DirectorySearch.h"
#include "console/ui/MessageBoxes.h"
#include "console/ui/NetCheckProgressForm.h"
#include "console/ui/TemplateList.h"
#include "console/ui/TemplateListEditing.h"
#include "core/ThisProduct.h"
#include "db/DbError.h"
#include "platform/NetworkIdentity.h"
#include "platform/ServiceControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

namespace horalis {

namespace {

// A dotted IPv4 address as a number; nothing when the text is not four
// numbers of 0 to 255.
std::optional<quint32> AddressValue(const QString& text)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    quint32 value = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint number = part.toUInt(&ok);
        // Parts longer than three digits are refused even when small, so "0010.0.0.1" fails. Empty
        // parts such as in "10..0.1" fail too.
        if (!ok || number > 255 || part.isEmpty() || part.size() > 3)
            return std::nullopt;
        value = (value << 8) | number;
    }
    return value;
}

// The address in its plain form ("010.0.0.1" becomes "10.0.0.1"); "" when
// it is not one.
QString AddressText(const std::string& text)
{
    const auto value = AddressValue(QString::fromStdString(text));
    if (!value)
        return {};
    // Bytes are taken from the highest down, and number formatting drops any leading zeros.
    return QStringLiteral("%1.%2.%3.%4")
        .arg(*value >> 24)
        .arg((*value >> 16) & 0xFF)
        .arg((*value >> 8) & 0xFF)
        .arg(*value & 0xFF);
}

// Runs the event loop for `milliseconds`, so windows keep painting while the
// wizard waits.
void WaitProcessingEvents(int milliseconds)
{
    // A wait that is already used up, as when the look-up outlasted the minimum, returns at once.
    if (milliseconds <= 0)
        return;
    QEventLoop loop;
    // The timer is tied to the loop, so it can only quit this loop.
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

TWizardForm::TWizardForm(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("WizardForm"));
    setWindowTitle(tr("Horalis Configuration Wizard"));
    // A settings object exists from the start; SetManager replaces it with one bound to the data
    // folder.
    m_settings = std::make_unique<TVURedaSettings>();
    BuildPages();
    // Stand-alone is the starting choice until LoadPages applies the stored mode.
    m_standalone->setChecked(true);
    EnableNetworkBox(false);
    ShowPage(tabWelcome);
}

TWizardForm::~TWizardForm() = default;

void TWizardForm::SetServices(std::unique_ptr<IWizardServices> services)
{
    m_services = std::move(services);
}

void TWizardForm::SetNamingContextSource(std::function<std::string()> source)
{
    m_namingContext = std::move(source);
}

void TWizardForm::SetManager(TMPManager& manager)
{
    m_manager = &manager;
    m_settings = std::make_unique<TVURedaSettings>(manager.DataFolder());
    std::error_code error;
    // The error_code overload reports a failure on the welcome page instead of throwing; a folder
    // that already exists is no error.
    std::filesystem::create_directories(manager.DataFolder(), error);
    if (error) {
        m_errorMessage->setText(tr("The data folder %1 cannot be created (%2).")
                                    .arg(QString::fromStdString(manager.DataFolder()),
                                         QString::fromStdString(error.message())));
        m_errorImage->show();
        m_errorMessage->show();
    }
    m_templates.SetConnection(manager.Templates().ConnectionSettings());
    m_settingsDB = &manager.SettingsDB();
    // Services given earlier through SetServices are kept.
    if (!m_services)
        m_services = CreateLocalWizardServices(manager);
    if (!m_namingContext) {
        DirectoryAccess access;
        access.login = manager.Settings().DomainLogin();
        access.password = manager.Settings().DomainPassword();
        // The credentials are copied into the function now, so later changes to the manager's
        // settings do not reach it.
        m_namingContext = [access] { return DefaultNamingContext(access); };
    }
    // LoadPages uses m_manager and m_settingsDB, so it runs last.
    LoadPages();
}

void TWizardForm::LoadPages()
{
    m_settings->Load(m_manager->ConfigFile());
    const TVURedaSettings& settings = *m_settings;

    m_rootBox->clear();
    // A stored root that is not a directory path leaves the box empty, so LookUpDirectoryRoot puts
    // in the directory's default.
    m_rootBox->setEditText(IsDirectoryPath(settings.ADRoot())
                               ? QString::fromStdString(settings.ADRoot())
                               : QString());

    const QString from = AddressText(settings.IPStart());
    const QString to = AddressText(settings.IPEnd());
    const bool rangeParsed = !from.isEmpty() && !to.isEmpty();
    m_ipFrom->setText(from.isEmpty() ? QStringLiteral("0.0.0.0") : from);
    m_ipTo->setText(to.isEmpty() ? QStringLiteral("0.0.0.0") : to);

    (settings.Networked() ? m_networked : m_standalone)->setChecked(true);
    EnableNetworkBox(settings.Networked());

    switch (settings.ScanStyle()) {
    case 1:
        (rangeParsed ? m_rbIPAddress : m_rbWMI)->setChecked(true);
        break;
    case 2:
        m_rbNetNeighbours->setChecked(true);
        break;
    default:
        m_rbWMI->setChecked(true);
        break;
    }

    m_serverPort->setValue(settings.ServerPort());
    // Both port boxes start from the one stored port; SaveAll keeps only the box of the chosen
    // mode.
    m_localPort->setValue(settings.ServerPort());
    m_udpPort->setValue(settings.UDPPort());

    // The password is kept only as a hash: the boxes start empty, and left
    // empty they keep it.
    m_settingsDB->Load();
    m_passwordProtect->setChecked(m_settingsDB->UsePassword());
    m_hadPassword = m_settingsDB->HasPassword();
    m_passEdit->clear();
    m_confirmPass->clear();
    const QString placeholder = m_hadPassword ? tr("(unchanged)") : QString();
    m_passEdit->setPlaceholderText(placeholder);
    m_confirmPass->setPlaceholderText(placeholder);

    // What the welcome page reports: only a data folder that could not be
    // made.
    if (m_errorMessage->text().isEmpty()) {
        m_errorImage->hide();
        m_errorMessage->hide();
    }
    UpdateActions();
}

void TWizardForm::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The look-ups run once per wizard and need a manager; a show before SetManager does nothing
    // and is not counted.
    if (m_showHandled || m_manager == nullptr)
        return;
    m_showHandled = true;
    // After the wizard itself has been painted.
    QTimer::singleShot(0, this, &TWizardForm::FormShow);
}

void TWizardForm::FormShow()
{
    // The wait cursor covers every look-up and is restored before the buttons are updated.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    LookUpDirectoryRoot();
    LoadTemplateList();
    ShowServerState();
    ShowLocalStates();
    QApplication::restoreOverrideCursor();
    UpdateActions();
    m_prepared = true;
}

void TWizardForm::LookUpDirectoryRoot()
{
    TNetCheckProgressForm check(this);
    // The wizard takes no input while the directory is asked.
    check.setWindowModality(Qt::ApplicationModal);
    check.show();
    QElapsedTimer shownFor;
    shownFor.start();
    // The look-up starts only once the check window reports itself shown, or after 5 s, pumping
    // events in 20 ms rounds.
    while (!check.Shown() && shownFor.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    // The minimum display time counts from when the check window appeared.
    shownFor.restart();

    // The directory may take its time to answer: it is asked on a thread of
    // its own while the window keeps painting.
    std::string context;
    {
        QEventLoop loop;
        // The thread gets its own copy of the source, so it never touches the wizard's member.
        std::function<std::string()> source = m_namingContext;
        // The loop and the result are captured by reference; both outlive the thread because join
        // follows in the same block.
        std::thread asker([&loop, &context, source] {
            try {
                if (source)
                    context = source();
            } catch (...) {
                context.clear();
            }
            // The quit is queued to the loop's thread. If the asker finishes before exec starts,
            // the queued call still waits for the loop and ends it.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        asker.join();
    }

    const QString defaultRoot = QStringLiteral("LDAP://") + QString::fromStdString(context);
    const QString text = m_rootBox->currentText();
    if (!text.isEmpty()) {
        // A configured root that differs only in case from the default is taken as the same, so no
        // list is offered.
        if (text.compare(defaultRoot, Qt::CaseInsensitive) != 0) {
            // Both to choose from: the configured root and the directory's.
            m_rootBox->addItem(text);
            m_rootBox->addItem(defaultRoot);
        }
        // Adding items can change the current text, so the configured root is put back.
        m_rootBox->setEditText(text);
    } else {
        m_rootBox->setEditText(defaultRoot);
    }
    // The style depends on the item count, so it is set after the items are added.
    SetRootBoxStyle();

    // With the default minimum of 1000 ms and a look-up of 300 ms, the window stays up 700 ms
    // more.
    WaitProcessingEvents(m_networkCheckMinimumMs - static_cast<int>(shownFor.elapsed()));
    check.close();
}

void TWizardForm::SetRootBoxStyle()
{
    // One root or none: a plain edit box, no list to open.
    if (m_rootBox->count() < 2)
        m_rootBox->setStyleSheet(QStringLiteral(
            "QComboBox { border: 1px solid palette(mid); border-radius: 2px; padding: 1px 3px;"
            " background: palette(base); }"
            "QComboBox::drop-down { width: 0px; border: none; }"
            "QComboBox::down-arrow { image: none; }"));
    else
        m_rootBox->setStyleSheet(QString());
}

QString TWizardForm::RootText() const
{
    return m_rootBox->currentText();
}

void TWizardForm::EnableNetworkBox(bool on)
{
    m_networkBox->setEnabled(on);
    // The text colour is set for every palette group, so the address boxes show grey exactly when
    // the mode is stand-alone, whatever state the widget is in.
    for (QLineEdit* box : {m_ipFrom, m_ipTo}) {
        QPalette palette = box->palette();
        const QColor text = on ? palette.color(QPalette::Active, QPalette::WindowText)
                               : QColor(0x80, 0x80, 0x80);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            palette.setColor(group, QPalette::Text, text);
        box->setPalette(palette);
    }
    // Whether Next is enabled depends on the network mode.
    UpdateActions();
}

TWizardForm::Page TWizardForm::CurrentPage() const
{
    // Page values are used as stack indexes, so the pages must be added to the stack in enum
    // order.
    return static_cast<Page>(m_pages->currentIndex());
}

void TWizardForm::ShowPage(Page page)
{
    m_pages->setCurrentIndex(page);
    UpdateActions();
}

bool TWizardForm::ConfigurationLoaded() const
{
    return m_settings->Loaded();
}

bool TWizardForm::IPRangeUsable() const
{
    for (const QLineEdit* box : {m_ipFrom, m_ipTo}) {
        const QString text = box->text().trimmed();
        if (text.isEmpty() || text == QLatin1String("0.0.0.0") || !AddressValue(text))
            return false;
    }
    return true;
}

void TWizardForm::UpdateActions()
{
    // Calls made while the pages are still being built do nothing.
    if (m_pages == nullptr || m_nextButton == nullptr)
        return;
    const Page page = CurrentPage();
    m_backButton->setEnabled(page != tabWelcome);
    // Closing early is offered only on the middle pages and only when a configuration was loaded
    // before.
    m_preemptFinishButton->setVisible(page != tabWelcome && page != tabSchemes &&
                                      ConfigurationLoaded());
    // On the last page Next reads Finish, and Next there calls Finish.
    m_nextButton->setText(page == tabSchemes ? tr("Finish") : tr("&Next"));
    bool nextEnabled = true;
    // A range is only needed to search a network by addresses.
    if (page == tabEnumerationOfNetwork && m_networked->isChecked() && m_rbIPAddress->isChecked())
        nextEnabled = IPRangeUsable();
    m_nextButton->setEnabled(nextEnabled);
}

void TWizardForm::Next()
{
    switch (CurrentPage()) {
    case tabWelcome:
        ShowPage(tabEnumerationOfNetwork);
        return;
    case tabEnumerationOfNetwork:
        if (m_standalone->isChecked()) {
            ShowLocalStates();
            ShowPage(tabLocalInstall);
            return;
        }
        // The server page's state is refreshed even when the checks below keep the wizard on this
        // page.
        ShowServerState();
        if (m_rbIPAddress->isChecked()) {
            if (!IPRangeUsable())
                return;
            if (*AddressValue(m_ipTo->text()) < *AddressValue(m_ipFrom->text())) {
                ShowInformation(this, tr("Range Incorrect"));
                m_ipFrom->setFocus();
                return;
            }
        }
        // The prefix test is case-sensitive and made after trimming.
        if (m_rbWMI->isChecked() && !RootText().trimmed().startsWith(QLatin1String("LDAP"))) {
            ShowInformation(this, tr("The root needs to be in the LDAP tree"));
            m_rootBox->setFocus();
            return;
        }
        ShowPage(tabServiceInstall);
        return;
    case tabServiceInstall:
        // The wizard stays on the page until the server service reports running.
        if (m_services->GetServiceStatus(ServerProgramName) != platform::ServiceRunning) {
            ShowInformation(this, tr("The Horalis Server is not running."));
            return;
        }
        ShowPage(tabSchemes);
        return;
    case tabLocalInstall:
        if (m_services->GetServiceStatus(ClientServiceName) != platform::ServiceRunning) {
            ShowInformation(this, tr("The Horalis Agent is not running."));
            return;
        }
        // The agent must be running before the password is checked.
        if (!PasswordAcceptable())
            return;
        ShowPage(tabSchemes);
        return;
    case tabSchemes:
        Finish();
        return;
    }
}

bool TWizardForm::PasswordAcceptable()
{
    if (!m_passwordProtect->isChecked())
        return true;
    const QString password = m_passEdit->text();
    const QString confirmation = m_confirmPass->text();
    // Both left empty keep the stored password.
    if (m_hadPassword && password.isEmpty() && confirmation.isEmpty())
        return true;
    QString refusal;
    // A password of spaces alone is refused, but the confirmation must match it exactly, spaces
    // included.
    if (password.trimmed().isEmpty())
        refusal = tr("Please specify a password");
    else if (password != confirmation)
        refusal = tr("Passwords do not match");
    if (refusal.isEmpty())
        return true;
    ShowInformation(this, refusal);
    m_passEdit->setFocus();
    return false;
}

void TWizardForm::Back()
{
    switch (CurrentPage()) {
    case tabServiceInstall:
    case tabLocalInstall:
        ShowPage(tabEnumerationOfNetwork);
        return;
    case tabSchemes:
        if (m_standalone->isChecked()) {
            ShowLocalStates();
            ShowPage(tabLocalInstall);
        } else {
            ShowServerState();
            ShowPage(tabServiceInstall);
        }
        return;
    case tabEnumerationOfNetwork:
        ShowPage(tabWelcome);
        return;
    case tabWelcome:
        return;
    }
}

void TWizardForm::Finish()
{
    // Only the last page requires a template; a direct call on another page saves without the
    // check.
    if (CurrentPage() == tabSchemes && m_templateList->RowCount() == 0) {
        ShowInformation(this, tr("You have not specified any templates"));
        return;
    }
    SaveAll();
}

void TWizardForm::PreemptFinish()
{
    if (!AskYesNo(this, tr("Close wizard and save changes?")))
        return;
    // The stand-alone page may not have been left through Next: an
    // unconfirmed password is not saved.
    if (m_standalone->isChecked() && !PasswordAcceptable()) {
        ShowLocalStates();
        ShowPage(tabLocalInstall);
        m_passEdit->setFocus();
        return;
    }
    SaveAll();
}

bool TWizardForm::SaveAll()
{
    TVURedaSettings& settings = *m_settings;
    const bool networked = m_networked->isChecked();
    settings.SetNetworked(networked);
    // Each mode has its own port box; the one of the chosen mode counts.
    settings.SetServerPort((networked ? m_serverPort : m_localPort)->value());
    // The server host is always this PC's name.
    settings.SetServerHost(GetComputerFQDN());
    settings.SetADRoot(RootText().toStdString());
    // In stand-alone mode the stored UDP port is left as it was.
    if (networked)
        settings.SetUDPPort(static_cast<std::uint16_t>(m_udpPort->value()));
    if (m_rbWMI->isChecked()) {
        settings.SetScanStyle(0);
    } else if (m_rbNetNeighbours->isChecked()) {
        settings.SetScanStyle(2);
    } else {
        // The range is written only for address search; the other styles keep the stored range.
        settings.SetScanStyle(1);
        settings.SetIPStart(m_ipFrom->text().trimmed().toStdString());
        settings.SetIPEnd(m_ipTo->text().trimmed().toStdString());
    }

    // The files are written in order, and the first failure stops the rest while earlier files
    // stay written.
    if (!settings.Save(m_manager->ConfigFile()) ||
        !settings.SaveClientIni(m_manager->ClientIniFile()) ||
        !settings.SaveServerIni(m_manager->ServerIniFile())) {
        ShowError(this, tr("The settings could not be saved (%1).")
                            .arg(QString::fromStdString(settings.LastError())));
        return false;
    }

    try {
        for (const std::int32_t id : m_templateEditing->PendingDeletions()) {
            // The flag is set before the deletion, so it is true even when the deletion throws.
            m_templatesDeleted = true;
            m_templates.DeleteFromDB(id);
            m_templates.RemoveByID(id);
        }

        m_settingsDB->SetUsePassword(m_passwordProtect->isChecked());
        // An empty password box leaves the stored hash as it is.
        if (!m_passEdit->text().isEmpty() &&
            !m_settingsDB->SetPassword(m_passEdit->text().toStdString())) {
            ShowError(this, tr("The password could not be stored (%1).")
                                .arg(QString::fromStdString(m_settingsDB->LastError())));
            return false;
        }
        m_settingsDB->Save();
        m_templates.Save();
    } catch (const db::DbError& error) {
        m_templateEditing->TakeNewIDs();
        ShowError(this, tr("The database could not be written (%1).").arg(QString::fromUtf8(error.what())));
        return false;
    }

    // From here Saved() is true and CloseQuery no longer asks.
    m_saved = true;
    accept();
    return true;
}

bool TWizardForm::IsTemplateDeleted(std::int32_t id) const
{
    const std::vector<std::int32_t>& deleted = m_templateEditing->PendingDeletions();
    // Pending deletions are searched in order, and the list is still there after OK for the main
    // window to query.
    return std::find(deleted.begin(), deleted.end(), id) != deleted.end();
}

bool TWizardForm::CloseQuery()
{
    if (m_saved)
        return true;
    // With an earlier configuration, a confirmed close sets Cancelled; without one, the question
    // warns that the program ends.
    if (ConfigurationLoaded()) {
        if (!AskYesNo(this, tr("Are you sure you want to close the wizard?")))
            return false;
        m_cancelled = true;
        return true;
    }
    return AskYesNo(this, tr("You have never configured Horalis before.  Quitting the wizard") +
                                QLatin1Char('\n') +
                                tr("will end the program.  Are you sure you want to quit?"));
}

void TWizardForm::reject()
{
    if (!m_closeAllowed && !CloseQuery())
        return;
    // QDialog::closeEvent calls reject() on a visible dialog; setting the flag first keeps that
    // call from asking again.
    m_closeAllowed = true;
    QDialog::reject();
}

void TWizardForm::closeEvent(QCloseEvent* event)
{
    if (!m_closeAllowed && !CloseQuery()) {
        event->ignore();
        return;
    }
    // Once confirmed, later close requests pass without a question.
    m_closeAllowed = true;
    QDialog::closeEvent(event);
}

} // namespace horalis
