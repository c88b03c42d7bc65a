/*
 * A line edit that starts masked with its own fixed 8-point face; SetHidePassword switches the
 * echo mode only when the flag actually changes.
 */
#include "console/ui/PassEdit.h"

namespace horalis {

TPassEdit::TPassEdit(QWidget* parent) : QLineEdit(parent) {
    QFont face(QStringLiteral("MS Shell Dlg"));
    face.setPointSize(8);
    setFont(face);
    setEchoMode(QLineEdit::Password);
}

void TPassEdit::SetHidePassword(bool hide) {
    if (hide == m_hidePassword)
        return;
    m_hidePassword = hide;
    setEchoMode(hide ? QLineEdit::Password : QLineEdit::Normal);
}

} // namespace horalis
