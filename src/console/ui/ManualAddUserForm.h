#pragma once

#include <QDialog>

#include <functional>

class QLineEdit;
class QPushButton;

namespace horalis {

// Lets the administrator type in user accounts that no scan found, one after
// the other, until "Close" or Escape. Each "Add" hands the names, as typed,
// to the creator's callback.
class TManualAddUserForm : public QDialog {
    Q_OBJECT
public:
    // True when the user was added, false when it was known already.
    using AddUserCallback = std::function<bool(const QString& userName, const QString& fullName)>;

    static constexpr int MaxUserNameLength = 100;
    static constexpr int MaxFullNameLength = 150;

    explicit TManualAddUserForm(QWidget* parent = nullptr);

    void SetAddUser(AddUserCallback callback);

    QLineEdit* Username = nullptr;
    QLineEdit* Fullname = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Button1Click();

    AddUserCallback m_addUser;
};

} // namespace horalis
