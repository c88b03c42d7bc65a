#pragma once

#include <QLineEdit>

namespace horalis {

// A one-line edit box for passwords: typed characters are masked (and cannot
// be copied out) while HidePassword is set, which it is unless told otherwise.
// Its face is its own and does not follow the parent's.
class TPassEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TPassEdit(QWidget* parent = nullptr);

    bool HidePassword() const { return m_hidePassword; }
    void SetHidePassword(bool hide);

private:
    bool m_hidePassword = true;
};

} // namespace horalis
