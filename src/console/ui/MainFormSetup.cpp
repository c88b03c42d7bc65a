// The setup wizard from the main window: at the first start, when there is
// no configuration yet, and from the Options button and menu.
#include "console/ui/MainForm.h"

#include "console/data/MPManager.h"
#include "console/ui/WizardForm.h"

#include <QApplication>

namespace horalis {

void TMainForm::RunOptions(bool fromButton)
{
    const bool wasNetworked = Networked();
    TWizardForm wizard(this);
    wizard.SetManager(*m_manager);
    const bool saved = wizard.exec() == QDialog::Accepted;
    if (saved)
        m_manager->LoadSettings();
    const bool modeChanged = Networked() != wasNetworked;
    if (modeChanged)
        ShowPagesOfMode();
    if (!Networked())
        FindLocalComputer();
    if (wizard.TemplatesDeleted())
        ClearDeletedAssignments([&wizard](std::int32_t id) { return wizard.IsTemplateDeleted(id); });
    if (saved)
        m_manager->Templates().Load();
    RefreshTemplateColumns();
    if (fromButton && modeChanged)
        FillGrids();
    WriteCounts();
    UpdateActions();
}

} // namespace horalis
