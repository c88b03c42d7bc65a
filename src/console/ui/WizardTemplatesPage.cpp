// The wizard's time templates page: the list works on the wizard's own
// template store; deletions of stored templates wait for Finish.
#include "console/ui/WizardForm.h"

#include "console/ui/MessageBoxes.h"
#include "console/ui/TemplateList.h"
#include "console/ui/TemplateListEditing.h"

namespace horalis {

void TWizardForm::LoadTemplateList()
{
    if (!m_templates.Load())
        ShowError(this, QString::fromStdString(m_templates.LastError()));
    m_templateEditing->Load();
}

void TWizardForm::AddTemplate()
{
    m_templateEditing->Add();
}

void TWizardForm::EditTemplate()
{
    m_templateEditing->Edit();
}

void TWizardForm::DeleteTemplate()
{
    m_templateEditing->Delete();
}

} // namespace horalis
