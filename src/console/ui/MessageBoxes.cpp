/*
 * Message boxes for the console. Each function builds a QMessageBox and runs it modally with exec,
 * then returns. Captions are translated in the "MessageBoxes" context, and every box gets the
 * object name "MessageBox". AskYesNo alone returns the user's answer.
 */
#include "console/ui/MessageBoxes.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace horalis {

namespace {

void Show(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text)
{
    QMessageBox box(icon, caption, text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    box.exec();
}

} // namespace

void ShowInformation(QWidget* parent, const QString& text)
{
    Show(parent, QMessageBox::Information, QCoreApplication::translate("MessageBoxes", "Information"), text);
}

void ShowError(QWidget* parent, const QString& text)
{
    Show(parent, QMessageBox::Critical, QCoreApplication::translate("MessageBoxes", "Error"), text);
}

void ShowWarning(QWidget* parent, const QString& text)
{
    Show(parent, QMessageBox::Warning, QCoreApplication::translate("MessageBoxes", "Warning"), text);
}

bool AskYesNo(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("MessageBoxes", "Confirm"), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("MessageBox"));
    // No is the default, so Enter does not confirm. Escape or closing the box also yields false.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace horalis
