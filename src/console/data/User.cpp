/*
 * Setters of a user that store a changed value and set that value's bit in the change mask, so a
 * save knows which columns to write.
 */
#include "console/data/User.h"

#include "console/data/TextCase.h"

namespace horalis {

void TUser::SetUserName(const std::string& name) {
    if (name == m_userName)
        return;
    m_userName = name;
    // The find key is rebuilt with every stored name, so look-ups never see a stale key.
    m_findKey = UpperCaseText(name);
    m_changed |= UserNameColumn;
}

void TUser::SetFullName(const std::string& name) {
    if (name == m_fullName)
        return;
    m_fullName = name;
    m_changed |= FullNameColumn;
}

void TUser::SetTemplateID(std::int32_t id) {
    if (id == m_templateId)
        return;
    m_templateId = id;
    m_changed |= TemplateIDColumn;
}

} // namespace horalis
