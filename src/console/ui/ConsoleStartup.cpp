/*
 * Decides whether the console may open, using a temporary manager that is destroyed when the
 * function returns.
 */
#include "console/ui/ConsoleStartup.h"

#include "console/ui/MainForm.h"
#include "console/ui/MessageBoxes.h"
#include "console/ui/PasswordForm.h"

namespace horalis {

bool MayStart(const TMPManager::Places& places)
{
    TMPManager manager(places);
    if (!manager.Initialise()) {
        // There is no window yet, so the error box has no parent.
        ShowError(nullptr, TMainForm::InitialisationErrorText(manager.LastError()));
        return false;
    }
    if (!manager.SettingsDB().UsePassword())
        return true;
    TCheckPasswordForm prompt;
    prompt.SetPasswordCheck(manager.SettingsDB());
    // Only one try: a rejected or cancelled prompt means the console does not start.
    return prompt.exec() == QDialog::Accepted;
}

} // namespace horalis
