/*
 * Keeps the console's computers and acts on them from the main thread: agent access settings are
 * pushed into each computer's remote info, additions are inserted at once, deletions go through
 * the computer's own Delete, and saves and waits walk every item in turn.
 */
#include "console/data/ComputerList.h"

#include <chrono>
#include <thread>

namespace horalis {

void TComputerList::SetAgentAccess(AgentAccess access) {
    m_access = std::move(access);
    for (const auto& item : m_items)
        Prepare(*item);
}

void TComputerList::Prepare(TComputer& item) const {
    TRemotePCInfo& info = item.PCInfo();
    // A zero port, empty text or null host leaves that setting of the remote info as it was.
    if (m_access.udpPort != 0)
        info.SetUDPPort(m_access.udpPort);
    if (!m_access.sessionText.empty())
        info.SetSessionText(m_access.sessionText);
    if (m_access.remoteHost)
        info.SetRemoteHost(m_access.remoteHost);
}

TComputer* TComputerList::Add(const std::string& name, const std::string& ipAddress) {
    auto item = NewItem();
    item->SetName(name);
    item->SetIPAddress(ipAddress);
    item->SetDiscovered(Now());
    item->SetConnected({});
    TComputer& added = Append(std::move(item));
    InsertItem(added);
    return &added;
}

bool TComputerList::Delete(TComputer* item) {
    if (item == nullptr || !Contains(item))
        return false;
    // A computer with any operation running, including one already BeingDeleted, is refused.
    if (item->Operation() != ComputerOperation::None)
        return false;
    item->SetOperation(ComputerOperation::BeingDeleted);
    item->Delete();
    Remove(item);
    if (OnChange)
        OnChange(*this);
    return true;
}

bool TComputerList::Load() {
    m_lastError.clear();
    return LoadAll();
}

std::size_t TComputerList::SaveAll() {
    std::size_t failed = 0;
    for (const auto& item : m_items)
        if (!item->Save())
            ++failed;
    return failed;
}

void TComputerList::WaitWhileBusy() const {
    for (const auto& item : m_items) {
        // At most nine sleeps of 300 ms, so 2.7 s for each busy computer; ten busy ones can hold
        // the caller 27 s.
        for (int i = 0; i < 9 && item->Status() == ComputerStatus::Busy; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
}

} // namespace horalis
