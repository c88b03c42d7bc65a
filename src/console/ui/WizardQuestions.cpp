/*
 * Shows AskConfirm's question as a modal QMessageBox titled in the "WizardQuestions" translation
 * context; any result other than Yes, including closing the box, gives false.
 */
#include "console/ui/WizardQuestions.h"

#include <QCoreApplication>
#include <QMessageBox>

namespace horalis {

bool AskConfirm(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("WizardQuestions", "Confirm"),
                    text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setObjectName(QStringLiteral("ConfirmBox"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

} // namespace horalis
