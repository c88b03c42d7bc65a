/*
 * A modal password prompt. OK runs the configured check on the typed text and clears the field,
 * then accepts on a match or shows an error and rejects. The check is a plain function, either
 * supplied directly or built over a settings store.
 */
#include "console/ui/PasswordForm.h"

#include "console/data/SettingsDB.h"
#include "console/ui/MessageBoxes.h"
#include "console/ui/PassEdit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace horalis {

TCheckPasswordForm::TCheckPasswordForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CheckPasswordForm"));
    setWindowTitle(tr("Enter Password"));

    auto* label = new QLabel(tr("Password:"), this);
    PassEdit1 = new TPassEdit(this);
    PassEdit1->setObjectName(QStringLiteral("PassEdit1"));
    label->setBuddy(PassEdit1);

    OKButton = new QPushButton(tr("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    // As the default button, OK is triggered by pressing Enter in the password field.
    OKButton->setDefault(true);
    Button2 = new QPushButton(tr("Cancel"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    connect(OKButton, &QPushButton::clicked, this, &TCheckPasswordForm::OKButtonClick);
    connect(Button2, &QPushButton::clicked, this, &QDialog::reject);

    auto* field = new QHBoxLayout;
    field->addWidget(label);
    field->addWidget(PassEdit1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKButton);
    buttons->addWidget(Button2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(field);
    layout->addStretch(1);
    layout->addLayout(buttons);

    // The designed size, unless the user's font needs more; not resizable.
    setFixedSize(QSize(244, 93).expandedTo(sizeHint()));
}

void TCheckPasswordForm::SetPasswordCheck(PasswordCheck check) {
    m_check = std::move(check);
}

void TCheckPasswordForm::SetPasswordCheck(const TSettingsDB& settings) {
    // Captures the settings by reference, so the check is only valid while that object lives.
    m_check = [&settings](const QString& typed) {
        return settings.CheckPassword(typed.toStdString());
    };
}

void TCheckPasswordForm::OKButtonClick() {
    // With no check set, the left side is false and the typed text is never passed anywhere.
    const bool correct = m_check && m_check(PassEdit1->text());
    // The typed text is not kept beyond its check.
    PassEdit1->clear();
    if (correct) {
        accept();
        return;
    }
    ShowError(this, tr("Incorrect Password"));
    reject();
}

} // namespace horalis
