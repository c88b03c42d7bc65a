#pragma once

#include "console/data/TemplatesDB.h"
#include "console/ui/WizardServices.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace horalis {

class TMPManager;
class TSettingsDB;
class TTemplateList;
class TTemplateListEditing;
class TVURedaSettings;

// The setup wizard: whether the console runs on a network or on a single PC,
// how PCs are found, the ports, the services of this PC, the console
// password and the time templates. Nothing is written before Finish except
// by the service buttons (services, and the prepared settings files by the
// stand-alone install). Accepted means saved.
class TWizardForm : public QDialog {
    Q_OBJECT
public:
    enum Page { tabWelcome, tabEnumerationOfNetwork, tabServiceInstall, tabLocalInstall, tabSchemes };

    explicit TWizardForm(QWidget* parent = nullptr);
    ~TWizardForm() override;

    // Takes the manager's connections and password record and fills the
    // pages from the settings. The services of this PC are the real ones
    // unless SetServices was called before.
    void SetManager(TMPManager& manager);

    // Seams: the services of this PC, the directory's default naming
    // context (asked when the wizard is shown; by default of the directory
    // server the settings name), and how long the network check window
    // stays up at least.
    void SetServices(std::unique_ptr<IWizardServices> services);
    void SetNamingContextSource(std::function<std::string()> source);
    void SetNetworkCheckMinimum(int milliseconds) { m_networkCheckMinimumMs = milliseconds; }
    // How long the wizard lets a service settle after each step.
    void SetServicePause(int milliseconds) { m_servicePauseMs = milliseconds; }

    // For the main window after an OK: users and computers whose template
    // went must lose it.
    bool IsTemplateDeleted(std::int32_t id) const;
    bool TemplatesDeleted() const { return m_templatesDeleted; }
    bool Saved() const { return m_saved; }
    bool Cancelled() const { return m_cancelled; }

    // True once the steps run when the wizard is first shown have ended.
    bool Prepared() const { return m_prepared; }
    Page CurrentPage() const;
    // What the root box holds now (its list and its text).
    QString RootText() const;

    // The steps of the buttons, callable directly.
    void Next();
    void Back();
    void Finish();
    void PreemptFinish();

    // Writes the settings, the prepared settings files, the template
    // deletions, the password record and the templates, then closes with OK.
    // False (after an error box) when something could not be written; the
    // wizard stays open then.
    bool SaveAll();

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Pages (WizardPages.cpp).
    void BuildPages();
    QWidget* BuildWelcomePage();
    QWidget* BuildEnumerationPage();
    QWidget* BuildServiceInstallPage();
    QWidget* BuildLocalInstallPage();
    QWidget* BuildSchemesPage();
    QWidget* PageWithHeader(const QString& title, const QString& subtitle, QWidget* body);

    void LoadPages();
    void FormShow();
    void LookUpDirectoryRoot();
    void SetRootBoxStyle();
    void EnableNetworkBox(bool on);
    void ShowPage(Page page);
    void UpdateActions();
    bool IPRangeUsable() const;
    // The stand-alone page's password boxes; false after telling why.
    bool PasswordAcceptable();
    bool ConfigurationLoaded() const;
    bool CloseQuery();

    // Templates page (WizardTemplatesPage.cpp).
    void LoadTemplateList();
    void AddTemplate();
    void EditTemplate();
    void DeleteTemplate();

    // Services of this PC (WizardServiceActions.cpp).
    void ShowServerState();
    void ShowLocalStates();
    void LocalInstallService();
    void LocalUninstallService();
    void NetInstallServerService();
    void NetUninstallServerService();
    bool ConfirmRights();
    // Installs (when absent) and starts (when stopped) one service; false
    // after an error box.
    bool InstallAndStart(const std::string& serviceName);
    // Stops (when running or starting) and removes (when installed) one
    // service; false after an error box.
    bool StopAndRemove(const std::string& serviceName);
    void ServiceError(const QString& text, ServiceTask task, const std::string& serviceName,
                      const std::string& reason);
    void ShortPause();
    QString StateText(int state) const;

    TMPManager* m_manager = nullptr;
    std::unique_ptr<TVURedaSettings> m_settings;
    TSettingsDB* m_settingsDB = nullptr;
    TTemplatesDB m_templates;
    std::unique_ptr<IWizardServices> m_services;
    std::function<std::string()> m_namingContext;
    std::unique_ptr<TTemplateListEditing> m_templateEditing;
    int m_networkCheckMinimumMs = 1000;
    int m_servicePauseMs = 500;
    bool m_saved = false;
    bool m_cancelled = false;
    bool m_templatesDeleted = false;
    bool m_showHandled = false;
    bool m_prepared = false;
    bool m_closeAllowed = false;
    bool m_hadPassword = false;

    QStackedWidget* m_pages = nullptr;
    QLabel* m_errorImage = nullptr;
    QLabel* m_errorMessage = nullptr;
    QRadioButton* m_standalone = nullptr;
    QRadioButton* m_networked = nullptr;
    QGroupBox* m_networkBox = nullptr;
    QRadioButton* m_rbWMI = nullptr;
    QComboBox* m_rootBox = nullptr;
    QRadioButton* m_rbNetNeighbours = nullptr;
    QRadioButton* m_rbIPAddress = nullptr;
    QLineEdit* m_ipFrom = nullptr;
    QLineEdit* m_ipTo = nullptr;
    QSpinBox* m_serverPort = nullptr;
    QSpinBox* m_udpPort = nullptr;
    QLabel* m_serverStatus = nullptr;
    QPushButton* m_netServiceButton = nullptr;
    QSpinBox* m_localPort = nullptr;
    QLabel* m_localClientStatus = nullptr;
    QLabel* m_localServerStatus = nullptr;
    QPushButton* m_localServiceButton = nullptr;
    QCheckBox* m_passwordProtect = nullptr;
    QLineEdit* m_passEdit = nullptr;
    QLineEdit* m_confirmPass = nullptr;
    TTemplateList* m_templateList = nullptr;
    QPushButton* m_backButton = nullptr;
    QPushButton* m_nextButton = nullptr;
    QPushButton* m_preemptFinishButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    bool m_serverButtonUninstalls = false;
    bool m_localButtonUninstalls = false;
};

} // namespace horalis
