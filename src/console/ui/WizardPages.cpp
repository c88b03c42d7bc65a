// The wizard's pages and buttons.
#include "console/ui/WizardForm.h"

#include "console/ui/PassEdit.h"
#include "console/ui/TemplateList.h"
#include "console/ui/TemplateListEditing.h"
#include "console/ui/WizardPictures.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace horalis {

namespace {

// The parent takes ownership and deletes the label with itself; the object name is set here so
// every named label is made the same way.
QLabel* NamedLabel(const QString& name, const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// Spin box for a port number, parented and named like the labels.
QSpinBox* PortBox(const QString& name, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    // 1 to 65535 is the TCP/UDP port range without 0; QSpinBox clamps any value set outside it.
    box->setRange(1, 65535);
    box->setMinimumWidth(90);
    return box;
}

// An IPv4 address box: four numbers of 0 to 255, nothing else can be typed.
QLineEdit* AddressBox(const QString& name, QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(name);
    // The four alternatives cover 250-255, 200-249, 100-199 and 0-99, so "256" and "056" are not
    // accepted as a number.
    const QString number = QStringLiteral("(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])");
    // The pattern allows one to four numbers and an optional trailing dot, so partial text such as
    // "10.0." also fully matches. The validator is parented to the box and is deleted with it.
    box->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("^%1(\\.%1){0,3}\\.?$").arg(number)), box));
    box->setMaxLength(15);
    box->setMinimumWidth(120);
    return box;
}

// Sunken horizontal rule, used under each page header and above the button row.
QFrame* Line(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

// Builds the page stack and the shared button row under it.
void TWizardForm::BuildPages()
{
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("pagMain"));
    // Insertion order fixes each page's index in the stack: 0 welcome, 1 enumeration, 2 service
    // install, 3 local install, 4 schemes.
    m_pages->addWidget(BuildWelcomePage());
    m_pages->addWidget(BuildEnumerationPage());
    m_pages->addWidget(BuildServiceInstallPage());
    m_pages->addWidget(BuildLocalInstallPage());
    m_pages->addWidget(BuildSchemesPage());

    m_preemptFinishButton = new QPushButton(tr("&Finish"), this);
    m_preemptFinishButton->setObjectName(QStringLiteral("PreemptFinishBtn"));
    m_backButton = new QPushButton(tr("&Back"), this);
    m_backButton->setObjectName(QStringLiteral("BackBtn"));
    m_nextButton = new QPushButton(tr("&Next"), this);
    m_nextButton->setObjectName(QStringLiteral("NextBtn"));
    // As the default button, Next is pressed when Enter is hit in the dialog.
    m_nextButton->setDefault(true);
    m_cancelButton = new QPushButton(tr("&Cancel"), this);
    m_cancelButton->setObjectName(QStringLiteral("CancelButton"));
    connect(m_preemptFinishButton, &QPushButton::clicked, this, &TWizardForm::PreemptFinish);
    connect(m_backButton, &QPushButton::clicked, this, &TWizardForm::Back);
    connect(m_nextButton, &QPushButton::clicked, this, &TWizardForm::Next);
    // Cancel goes straight to QDialog::reject, with no confirmation here.
    connect(m_cancelButton, &QPushButton::clicked, this, &TWizardForm::reject);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 8, 12, 12);
    buttons->addWidget(m_preemptFinishButton);
    // The stretch keeps Finish at the left edge and pushes Back, Next and Cancel to the right.
    buttons->addStretch(1);
    buttons->addWidget(m_backButton);
    buttons->addWidget(m_nextButton);
    buttons->addSpacing(12);
    buttons->addWidget(m_cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Stretch factor 1 gives the page stack all spare height; the rule and the buttons keep their
    // size hint.
    layout->addWidget(m_pages, 1);
    layout->addWidget(Line(this));
    layout->addLayout(buttons);
    resize(600, 440);
}

// Returns a new unparented page with a header strip (title, optional subtitle, product mark), a
// rule, and body below. It takes ownership of body by reparenting it; the stack adopts the page in
// addWidget.
QWidget* TWizardForm::PageWithHeader(const QString& title, const QString& subtitle, QWidget* body)
{
    auto* page = new QWidget;
    auto* header = new QWidget(page);
    header->setObjectName(QStringLiteral("PageHeader"));
    // Without auto-fill the Window colour set below would not be painted behind the header.
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    // The header takes the Base role, the palette's background for text-entry widgets, and matches
    // text to it so it stands out from the page body.
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Text));
    header->setPalette(palette);

    auto* titleLabel = new QLabel(title, header);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    auto* texts = new QVBoxLayout;
    texts->addWidget(titleLabel);
    // Only the enumeration page passes a subtitle; the other pages pass an empty QString and get a
    // title alone.
    if (!subtitle.isEmpty()) {
        auto* subtitleLabel = new QLabel(subtitle, header);
        subtitleLabel->setWordWrap(true);
        subtitleLabel->setContentsMargins(16, 0, 0, 0);
        texts->addWidget(subtitleLabel);
    }
    // The stretch keeps the title and subtitle at the top when the mark makes the header taller.
    texts->addStretch(1);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(16, 10, 10, 10);
    headerLayout->addLayout(texts, 1);
    headerLayout->addWidget(new TProductImageFrame(header), 0, Qt::AlignTop);

    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(header);
    layout->addWidget(Line(page));
    // The body layouts set zero margins, so these margins of 24 left and right give each page its
    // inset from the window edge.
    body->setParent(page);
    body->setContentsMargins(24, 12, 24, 8);
    layout->addWidget(body, 1);
    return page;
}

// The welcome page has no header: the side picture on the left, texts on the right, and the same
// Base-coloured background as the headers.
QWidget* TWizardForm::BuildWelcomePage()
{
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("tabWelcome"));
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Text));
    page->setPalette(palette);

    auto* welcome = NamedLabel(QStringLiteral("Welcomelbl"),
                               tr("Welcome to the Horalis Configuration Wizard."), page);
    QFont large = welcome->font();
    large.setBold(true);
    // A 9 pt font becomes 13.5 pt.
    large.setPointSizeF(large.pointSizeF() * 1.5);
    welcome->setFont(large);
    welcome->setWordWrap(true);
    auto* info = NamedLabel(QStringLiteral("WelcomeInfolbl"),
                            tr("This wizard helps you setup Horalis for your network."), page);
    info->setWordWrap(true);
    auto* clickNext = new QLabel(tr("Click Next to continue with wizard. "), page);

    // Both error widgets start hidden; hidden widgets take no room in the layout, so the page
    // looks the same until they are shown.
    m_errorImage = NamedLabel(QStringLiteral("imgError"), QString(), page);
    // The badge is rendered once at the form's current pixel ratio, so it is sharp on that screen
    // but is not redrawn if the ratio changes later.
    m_errorImage->setPixmap(ErrorPicture(32, devicePixelRatioF()));
    m_errorMessage = NamedLabel(QStringLiteral("lblErrorMessage"), QString(), page);
    m_errorMessage->setWordWrap(true);
    m_errorImage->hide();
    m_errorMessage->hide();
    auto* error = new QHBoxLayout;
    error->addWidget(m_errorImage, 0, Qt::AlignTop);
    error->addWidget(m_errorMessage, 1);

    auto* textPanel = new QWidget(page);
    // Expanding lets the text panel take all the width beside the fixed-width side picture.
    textPanel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* texts = new QVBoxLayout(textPanel);
    texts->setContentsMargins(20, 24, 24, 16);
    texts->addWidget(welcome);
    texts->addSpacing(16);
    texts->addWidget(info);
    texts->addSpacing(16);
    texts->addLayout(error);
    // The stretch pins "Click Next" to the bottom of the panel.
    texts->addStretch(1);
    texts->addWidget(clickNext);

    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new TWizardSidePicture(page));
    layout->addWidget(textPanel, 1);
    return page;
}

// Builds two exclusive radio groups: stand-alone versus networked, and the three search methods
// inside m_networkBox. Neither group gets a checked button here.
QWidget* TWizardForm::BuildEnumerationPage()
{
    auto* body = new QWidget;
    m_standalone = new QRadioButton(tr("I am not part of a network.  Run in stand-alone mode."), body);
    m_standalone->setObjectName(QStringLiteral("Standalonerb"));
    m_networked = new QRadioButton(tr("I am part of a network.  Search for all networked PCs."), body);
    m_networked->setObjectName(QStringLiteral("NetworkedRB"));
    auto* mode = new QButtonGroup(body);
    mode->addButton(m_standalone);
    mode->addButton(m_networked);

    m_networkBox = new QGroupBox(body);
    m_networkBox->setObjectName(QStringLiteral("NetworkBox"));
    auto* how = new QLabel(tr("How do you want to search for the PCs on your network?"), m_networkBox);
    how->setWordWrap(true);
    m_rbWMI = new QRadioButton(tr("Active Directory"), m_networkBox);
    m_rbWMI->setObjectName(QStringLiteral("rbWMI"));
    m_rootBox = new QComboBox(m_networkBox);
    m_rootBox->setObjectName(QStringLiteral("ADScanDomain"));
    // Editable, so a root not in the list can be typed; NoInsert keeps Enter from adding the typed
    // text as a new item.
    m_rootBox->setEditable(true);
    m_rootBox->setInsertPolicy(QComboBox::NoInsert);
    m_rootBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_rbNetNeighbours = new QRadioButton(tr("Network Neighbourhood"), m_networkBox);
    m_rbNetNeighbours->setObjectName(QStringLiteral("rbNetNeighbours"));
    m_rbIPAddress = new QRadioButton(tr("Range of IP addresses to scan"), m_networkBox);
    m_rbIPAddress->setObjectName(QStringLiteral("rbIPAddress"));
    m_ipFrom = AddressBox(QStringLiteral("ipeFrom"), m_networkBox);
    m_ipTo = AddressBox(QStringLiteral("ipeTo"), m_networkBox);
    auto* search = new QButtonGroup(m_networkBox);
    for (QRadioButton* button : {m_rbWMI, m_rbNetNeighbours, m_rbIPAddress})
        search->addButton(button);

    auto* root = new QHBoxLayout;
    // The left margin of 24 indents the Root row under its radio button; the range row below uses
    // the same indent.
    root->setContentsMargins(24, 0, 0, 0);
    root->addWidget(new QLabel(tr("Root:"), m_networkBox));
    root->addWidget(m_rootBox, 1);
    auto* range = new QHBoxLayout;
    range->setContentsMargins(24, 0, 0, 0);
    range->addWidget(new QLabel(tr("From"), m_networkBox));
    range->addWidget(m_ipFrom);
    range->addSpacing(12);
    range->addWidget(new QLabel(tr("To"), m_networkBox));
    range->addWidget(m_ipTo);
    range->addStretch(1);
    auto* box = new QVBoxLayout(m_networkBox);
    box->addWidget(how);
    box->addWidget(m_rbWMI);
    box->addLayout(root);
    box->addWidget(m_rbNetNeighbours);
    box->addWidget(m_rbIPAddress);
    box->addLayout(range);

    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_standalone);
    layout->addWidget(m_networked);
    layout->addWidget(m_networkBox);
    layout->addStretch(1);

    // toggled fires on both check and uncheck, so picking stand-alone (which unchecks networked in
    // the exclusive group) also calls EnableNetworkBox, with false.
    connect(m_networked, &QRadioButton::toggled, this, &TWizardForm::EnableNetworkBox);
    for (QRadioButton* button : {m_rbWMI, m_rbNetNeighbours, m_rbIPAddress})
        connect(button, &QRadioButton::toggled, this, &TWizardForm::UpdateActions);
    for (QLineEdit* address : {m_ipFrom, m_ipTo}) {
        // Typing an address means searching by addresses.
        connect(address, &QLineEdit::textEdited, this, [this] { m_rbIPAddress->setChecked(true); });
        // textChanged fires for both user and code changes, so UpdateActions sees every change.
        connect(address, &QLineEdit::textChanged, this, &TWizardForm::UpdateActions);
    }

    QWidget* page = PageWithHeader(
        tr("Find my PCs"),
        tr("Before configuring your settings, you need to build a list of all the PCs on your network."),
        body);
    page->setObjectName(QStringLiteral("tabEnumerationOfNetwork"));
    return page;
}

// Builds the server page: two ports, a status label and one button that installs or uninstalls
// depending on m_serverButtonUninstalls, which ShowServerState sets.
QWidget* TWizardForm::BuildServiceInstallPage()
{
    auto* body = new QWidget;
    auto* group = new QGroupBox(tr("Horalis Server"), body);
    m_serverPort = PortBox(QStringLiteral("ServerPort"), group);
    m_udpPort = PortBox(QStringLiteral("UDPCommsPort"), group);
    m_serverStatus = NamedLabel(QStringLiteral("HoralisServerStatusLbl"), tr("Not Installed"), group);
    m_netServiceButton = new QPushButton(tr("Install"), group);
    m_netServiceButton->setObjectName(QStringLiteral("NetInstallUninstallServerServiceButton"));
    // The flag is read at click time, so the button follows the latest ShowServerState.
    connect(m_netServiceButton, &QPushButton::clicked, this, [this] {
        if (m_serverButtonUninstalls)
            NetUninstallServerService();
        else
            NetInstallServerService();
    });

    auto* form = new QGridLayout(group);
    form->addWidget(new QLabel(tr("TCP Port:"), group), 0, 0);
    form->addWidget(m_serverPort, 0, 1);
    form->addWidget(new QLabel(tr("UDP Port:"), group), 1, 0);
    form->addWidget(m_udpPort, 1, 1);
    form->addWidget(new QLabel(tr("Server Status:"), group), 2, 0);
    form->addWidget(m_serverStatus, 2, 1);
    form->addWidget(m_netServiceButton, 2, 2, Qt::AlignRight);
    // Only column 2 stretches, so the spin boxes keep their narrow width and the button sits at
    // the right edge.
    form->setColumnStretch(2, 1);

    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group);
    layout->addStretch(1);
    QWidget* page = PageWithHeader(tr("Install the Horalis Server"), QString(), body);
    page->setObjectName(QStringLiteral("tabServiceInstall"));
    return page;
}

// Builds the stand-alone page: the server's TCP port, agent and server status with one
// install/uninstall button, and optional password fields.
QWidget* TWizardForm::BuildLocalInstallPage()
{
    auto* body = new QWidget;
    auto* serverGroup = new QGroupBox(tr("Horalis Server"), body);
    m_localPort = PortBox(QStringLiteral("localSEPort"), serverGroup);
    auto* serverForm = new QHBoxLayout(serverGroup);
    serverForm->addWidget(new QLabel(tr("TCP Port:"), serverGroup));
    serverForm->addWidget(m_localPort);
    serverForm->addStretch(1);

    auto* installGroup = new QGroupBox(tr("Installation"), body);
    m_localClientStatus = NamedLabel(QStringLiteral("LocalClientStatus"), tr("Unknown"), installGroup);
    m_localServerStatus = NamedLabel(QStringLiteral("LocalServerStatus"), tr("Unknown"), installGroup);
    m_localServiceButton = new QPushButton(tr("Install"), installGroup);
    m_localServiceButton->setObjectName(QStringLiteral("LocalInstallUninstallServiceButton"));
    // The flag is read at click time; ShowLocalStates keeps it in step with the button text.
    connect(m_localServiceButton, &QPushButton::clicked, this, [this] {
        if (m_localButtonUninstalls)
            LocalUninstallService();
        else
            LocalInstallService();
    });
    auto* installForm = new QGridLayout(installGroup);
    installForm->addWidget(new QLabel(tr("Agent status:"), installGroup), 0, 0);
    installForm->addWidget(m_localClientStatus, 0, 1);
    installForm->addWidget(new QLabel(tr("Server Status:"), installGroup), 1, 0);
    installForm->addWidget(m_localServerStatus, 1, 1);
    // The button spans rows 0 and 1 of column 2 and is centred between the two status lines.
    installForm->addWidget(m_localServiceButton, 0, 2, 2, 1, Qt::AlignRight | Qt::AlignVCenter);
    installForm->setColumnStretch(1, 1);

    auto* securityGroup = new QGroupBox(tr("Security"), body);
    m_passwordProtect = new QCheckBox(tr("Password Protect Horalis"), securityGroup);
    m_passwordProtect->setObjectName(QStringLiteral("CheckBox1"));
    m_passEdit = new TPassEdit(securityGroup);
    m_passEdit->setObjectName(QStringLiteral("PassEdit"));
    m_confirmPass = new TPassEdit(securityGroup);
    m_confirmPass->setObjectName(QStringLiteral("ConfirmPass"));
    auto* securityForm = new QGridLayout(securityGroup);
    securityForm->addWidget(m_passwordProtect, 0, 0, 1, 2);
    securityForm->addWidget(new QLabel(tr("Specify a Password:"), securityGroup), 1, 0);
    securityForm->addWidget(m_passEdit, 1, 1);
    securityForm->addWidget(new QLabel(tr("Confirm Password:"), securityGroup), 2, 0);
    securityForm->addWidget(m_confirmPass, 2, 1);
    securityForm->setColumnStretch(1, 1);
    const auto enablePasswords = [this](bool on) {
        m_passEdit->setEnabled(on);
        m_confirmPass->setEnabled(on);
    };
    connect(m_passwordProtect, &QCheckBox::toggled, this, enablePasswords);
    // toggled does not fire for the initial unchecked state, so this call disables the password
    // fields to match it.
    enablePasswords(false);

    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(serverGroup);
    layout->addWidget(installGroup);
    layout->addWidget(securityGroup);
    layout->addStretch(1);
    QWidget* page = PageWithHeader(tr("Install the Horalis Agents"), QString(), body);
    page->setObjectName(QStringLiteral("tabLocalInstall"));
    return page;
}

// Builds the template page: a multi-select list with Add, Edit and Delete buttons beside it.
QWidget* TWizardForm::BuildSchemesPage()
{
    auto* body = new QWidget;
    m_templateList = new TTemplateList(body);
    m_templateList->setObjectName(QStringLiteral("TemplatesVT"));
    // Shift and Ctrl selection let Delete act on several rows at once.
    m_templateList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    auto* add = new QPushButton(tr("Add"), body);
    add->setObjectName(QStringLiteral("AddTemplateBtn"));
    auto* edit = new QPushButton(tr("Edit"), body);
    edit->setObjectName(QStringLiteral("EditTemplateBtn"));
    auto* remove = new QPushButton(tr("Delete"), body);
    remove->setObjectName(QStringLiteral("DeleteTemplateBtn"));
    // The editing helper keeps references to the list and to m_templates, and the form owns it
    // through the unique_ptr.
    m_templateEditing = std::make_unique<TTemplateListEditing>(*m_templateList, m_templates, this);
    connect(add, &QPushButton::clicked, this, &TWizardForm::AddTemplate);
    connect(edit, &QPushButton::clicked, this, &TWizardForm::EditTemplate);
    connect(remove, &QPushButton::clicked, this, &TWizardForm::DeleteTemplate);
    // Edit needs one row, Delete at least one.
    const auto enableButtons = [this, edit, remove] {
        const auto selected = m_templateList->SelectedRows().size();
        edit->setEnabled(selected == 1);
        remove->setEnabled(selected > 0);
    };
    connect(m_templateList, &QTreeWidget::itemSelectionChanged, this, enableButtons);
    // itemSelectionChanged has not fired yet, so one call now sets the buttons for the current
    // selection; with three rows selected, Edit is off and Delete is on.
    enableButtons();

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(edit);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    auto* layout = new QHBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_templateList, 1);
    layout->addLayout(buttons);
    QWidget* page = PageWithHeader(tr("Time Templates"), QString(), body);
    page->setObjectName(QStringLiteral("tabSchemes"));
    return page;
}

} // namespace horalis
