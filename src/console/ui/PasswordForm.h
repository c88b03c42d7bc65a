#pragma once

#include <QDialog>

#include <functional>

class QPushButton;

namespace horalis {

class TPassEdit;
class TSettingsDB;

// Asks for the console password before the console starts. The dialog never
// holds the password: it hands the typed text to a check (the console keeps
// only a salted hash). A wrong password is reported and ends the dialog with
// Rejected; there is one attempt per start. Without a check nothing passes.
class TCheckPasswordForm : public QDialog {
    Q_OBJECT
public:
    // Whether the typed text is the password; letter case counts.
    using PasswordCheck = std::function<bool(const QString& typed)>;

    explicit TCheckPasswordForm(QWidget* parent = nullptr);

    void SetPasswordCheck(PasswordCheck check);
    // Checks against the console password of `settings`, which must outlive
    // the dialog.
    void SetPasswordCheck(const TSettingsDB& settings);

    TPassEdit* PassEdit1 = nullptr;
    QPushButton* OKButton = nullptr;
    QPushButton* Button2 = nullptr;

private:
    void OKButtonClick();

    PasswordCheck m_check;
};

} // namespace horalis
