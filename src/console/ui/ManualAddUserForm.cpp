/*
 * Dialog for typing in users by hand: a Username and a Full Name field with Add and Close buttons.
 * Add checks that the username is not blank, then passes both texts, untrimmed, to the callback
 * set by SetAddUser. The dialog stays open after each Add, ready for the next entry, and the
 * callback's result chooses between selecting the fields for new typing and an "already added"
 * notice. Close rejects the dialog.
 */
#include "console/ui/ManualAddUserForm.h"

#include "console/ui/MessageBoxes.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace horalis {

TManualAddUserForm::TManualAddUserForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ManualAddUserForm"));
    setWindowTitle(tr("Add Users"));

    auto* intro = new QLabel(tr("Manually add any users not found during a User scan"), this);
    intro->setWordWrap(true);

    auto* details = new QGroupBox(tr("Details"), this);
    Username = new QLineEdit(details);
    Username->setObjectName(QStringLiteral("Username"));
    Username->setMaxLength(MaxUserNameLength);
    Fullname = new QLineEdit(details);
    Fullname->setObjectName(QStringLiteral("Fullname"));
    Fullname->setMaxLength(MaxFullNameLength);
    auto* fields = new QFormLayout(details);
    fields->addRow(tr("Username:"), Username);
    fields->addRow(tr("Full Name:"), Fullname);

    Button1 = new QPushButton(tr("Add"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    // Add is the default button, so Enter adds. Close is kept from becoming default when it has
    // focus.
    Button1->setDefault(true);
    Button2 = new QPushButton(tr("Close"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &TManualAddUserForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(details);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // At least 348 by 214, larger if the contents need it.
    resize(QSize(348, 214).expandedTo(sizeHint()));
}

void TManualAddUserForm::SetAddUser(AddUserCallback callback) {
    m_addUser = std::move(callback);
}

void TManualAddUserForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Focus goes to Username on every showing, not only the first.
    Username->setFocus();
}

void TManualAddUserForm::Button1Click() {
    // A username of only spaces counts as empty. A non-blank one is still passed on with its
    // spaces.
    if (Username->text().trimmed().isEmpty()) {
        ShowInformation(this, tr("Please enter a Username"));
        Username->setFocus();
        return;
    }
    // With no callback set, Add does nothing after the check.
    if (!m_addUser)
        return;
    // On success, both fields are selected so that typing the next user replaces them.
    if (m_addUser(Username->text(), Fullname->text())) {
        Fullname->selectAll();
        Username->selectAll();
        Username->setFocus();
        return;
    }
    // On a duplicate, only Username is selected; the full name stays as typed.
    ShowInformation(this, tr("The user has already been added"));
    Username->selectAll();
    Username->setFocus();
}

} // namespace horalis
