/*
 * Adds, deletes, loads and saves users through the database hooks the subclass supplies.
 */
#include "console/data/UserList.h"

namespace horalis {

TUser* TUserList::Add(const std::string& userName, const std::string& fullName) {
    auto item = NewItem();
    item->SetUserName(userName);
    item->SetFullName(fullName);
    // Whatever InsertItem returns, the user stays listed.
    TUser& added = Append(std::move(item));
    InsertItem(added);
    return &added;
}

bool TUserList::Delete(TUser* item) {
    if (item == nullptr || !Contains(item))
        return false;
    // When this throws, Remove and OnChange are skipped and the user stays in the list.
    item->Delete();
    Remove(item);
    if (OnChange)
        OnChange(*this);
    return true;
}

bool TUserList::Load() {
    m_lastError.clear();
    return LoadAll();
}

std::size_t TUserList::SaveAll() {
    std::size_t failed = 0;
    for (const auto& item : m_items)
        if (!item->Save())
            ++failed;
    return failed;
}

} // namespace horalis
