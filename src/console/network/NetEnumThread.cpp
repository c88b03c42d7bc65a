/*
 * Runs one computer or user enumeration on a worker thread and carries its events to the owner's
 * thread through a queue guarded by m_mutex. The worker posts progress texts and finds. Each find
 * gets a ticket and blocks the worker until Deliver, run by DrainNotifications on the owner's
 * thread, records the handler's answer for that ticket. m_changed wakes both sides: the worker
 * waiting for an answer, and the owner in WaitForNotification. Terminate and the manager's cancel
 * flag make each hand-over answer false, which ends the enumerator.
 */
#include "console/network/NetEnumThread.h"

#include "console/network/DirectoryEnum.h"
#include "console/network/DirectorySearch.h"
#include "console/network/IPRangeScan.h"
#include "console/network/NetUsers.h"
#include "console/network/NetworkNeighbourhood.h"

namespace horalis {

TNetEnumThread::TNetEnumThread(TNetScanSettings settings, const std::atomic<bool>& scanCancelled)
    : m_settings(std::move(settings)), m_scanCancelled(scanCancelled) {
    // The free functions are named with horalis:: so that these lambdas call them and not the
    // members of the same name.
    EnumIPRange = [](const std::string& first, const std::string& last,
                     const EnumProgress& progress, const EnumFound& found) {
        horalis::EnumIPRange(first, last, progress, found);
    };
    EnumNetworkNeighbourhood = [](const EnumProgress& progress, const EnumFound& found) {
        horalis::EnumNetworkNeighbourhood(progress, found);
    };
    EnumNetUsers = [](const std::string& server, const EnumProgress& progress,
                      const EnumFound& found) { horalis::EnumNetUsers(server, progress, found); };
}

void TNetEnumThread::UseDirectory(DirectoryAccess access) {
    // One shared copy of `access` serves all four closures and lives as long as any of them.
    const auto shared = std::make_shared<const DirectoryAccess>(std::move(access));
    EnumDirectoryComputers = [shared](const std::string& root, const EnumProgress& progress,
                                      const EnumFound& found) {
        horalis::EnumDirectoryComputers(*shared, root, progress, found);
    };
    EnumDirectoryUsers = [shared](const std::string& root, const EnumProgress& progress,
                                  const EnumFound& found) {
        horalis::EnumDirectoryUsers(*shared, root, progress, found);
    };
    DefaultNamingContext = [shared] { return horalis::DefaultNamingContext(*shared); };
    // Each call asks for the naming context again, and an empty context counts as no directory.
    DirectoryAvailable = [shared] { return !horalis::DefaultNamingContext(*shared).empty(); };
}

TNetEnumThread::~TNetEnumThread() {
    {
        // From here on Post calls no wake-up, and taking the lock waits for a call in progress to
        // return.
        std::lock_guard lock(m_wakeUpMutex);
        m_wakeUp = nullptr;
    }
    // Terminate releases a worker waiting in HandOverFind, so the join below can return.
    Terminate();
    if (m_thread.joinable())
        m_thread.join();
}

std::string TNetEnumThread::DirectoryRoot() const {
    if (!m_settings.adRoot.empty() && m_settings.adRoot.find("LDAP:") != std::string::npos)
        return m_settings.adRoot;
    return "LDAP://" + (DefaultNamingContext ? DefaultNamingContext() : std::string());
}

void TNetEnumThread::Start() {
    // A started thread stays joinable until the destructor joins it, so a second Start does
    // nothing.
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Execute(); });
}

void TNetEnumThread::Terminate() {
    {
        // The flag is set under the mutex so that a worker between checking its wait predicate and
        // sleeping cannot miss the change.
        std::lock_guard lock(m_mutex);
        m_terminated = true;
    }
    m_changed.notify_all();
}

void TNetEnumThread::Execute() {
    if (!m_terminated) {
        if (EnumerateUsers)
            ScanUsers();
        else
            ScanComputers();
        // A terminated scan gets no Finished event.
        if (!m_terminated)
            Post({EventKind::Finished, {}, {}});
    }
    {
        // m_ended is set under the mutex and announced so that WaitForNotification stops waiting
        // once the worker is done.
        std::lock_guard lock(m_mutex);
        m_ended = true;
    }
    m_changed.notify_all();
}

void TNetEnumThread::ScanComputers() {
    const EnumProgress progress = [this](const std::string& item) {
        return HandOverProgress(item);
    };
    const EnumFound found = [this](const std::string& name, const std::string& address) {
        return HandOverFind(EventKind::ComputerFound, name, address);
    };
    // An unknown style runs no enumerator, yet Finished is still posted.
    switch (m_settings.scanStyle) {
    case 0:
        if (EnumDirectoryComputers)
            EnumDirectoryComputers(DirectoryRoot(), progress, found);
        break;
    case 1:
        if (EnumIPRange)
            EnumIPRange(m_settings.ipStart, m_settings.ipEnd, progress, found);
        break;
    case 2:
        if (EnumNetworkNeighbourhood)
            EnumNetworkNeighbourhood(progress, found);
        break;
    default:
        break;
    }
}

void TNetEnumThread::ScanUsers() {
    const EnumProgress progress = [this](const std::string& item) {
        return HandOverProgress(item);
    };
    const EnumFound found = [this](const std::string& login, const std::string& display) {
        return HandOverFind(EventKind::UserFound, login, display);
    };
    const auto directoryUsers = [&] {
        if (EnumDirectoryUsers)
            EnumDirectoryUsers(DirectoryRoot(), progress, found);
    };
    const auto netUsers = [&] {
        std::string server;
        // An empty server name means this PC; the controller is only asked when domain accounts
        // are wanted.
        if (!LocalAccountsOnly && GetPrimaryDCName)
            server = GetPrimaryDCName();
        if (EnumNetUsers)
            EnumNetUsers(server, progress, found);
    };
    // Style 0 uses the directory, or local accounts when only those are wanted. Style 1 uses the
    // directory when it answers, else net users. Style 2 always uses net users.
    switch (m_settings.scanStyle) {
    case 0:
        if (LocalAccountsOnly)
            netUsers();
        else
            directoryUsers();
        break;
    case 1:
        if (!LocalAccountsOnly && DirectoryAvailable && DirectoryAvailable())
            directoryUsers();
        else
            netUsers();
        break;
    case 2:
        netUsers();
        break;
    default:
        break;
    }
}

bool TNetEnumThread::HandOverProgress(const std::string& item) {
    // Returning false makes the enumerator stop, and nothing is queued.
    if (Cancelled())
        return false;
    Post({EventKind::Progress, item, {}});
    return true;
}

bool TNetEnumThread::HandOverFind(EventKind kind, const std::string& first,
                                  const std::string& second) {
    if (Cancelled())
        return false;
    std::uint64_t ticket = 0;
    {
        std::lock_guard lock(m_mutex);
        // Tickets start at 1, so the initial answered ticket 0 matches no find.
        ticket = m_nextTicket++;
    }
    Post({kind, first, second, ticket});
    std::unique_lock lock(m_mutex);
    // The worker sleeps until the owner's Deliver has answered this ticket or Terminate wakes it.
    // After termination the answer is false, whatever the owner said.
    m_changed.wait(lock, [&] { return m_answeredTicket >= ticket || m_terminated; });
    return m_answeredTicket >= ticket && m_answer && !m_terminated;
}

void TNetEnumThread::Post(Event event) {
    {
        std::lock_guard lock(m_mutex);
        // Events after Terminate are dropped, so no handler sees them.
        if (m_terminated)
            return;
        m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
    // The wake-up is called after m_mutex is released. Its own lock lets the destructor clear it
    // only while no call is running.
    std::lock_guard lock(m_wakeUpMutex);
    if (m_wakeUp)
        m_wakeUp();
}

std::size_t TNetEnumThread::DrainNotifications() {
    std::deque<Event> events;
    {
        std::lock_guard lock(m_mutex);
        // The queue is swapped out so that the handlers run without m_mutex held; events queued
        // meanwhile wait for the next drain.
        events.swap(m_events);
    }
    for (const Event& event : events)
        Deliver(event);
    return events.size();
}

void TNetEnumThread::Deliver(const Event& event) {
    switch (event.kind) {
    case EventKind::Progress:
        // A progress text is dropped once the scan is cancelled; Finished is dropped once it is
        // terminated.
        if (!Cancelled() && OnProgress)
            OnProgress(event.first);
        return;
    case EventKind::Finished:
        if (!m_terminated && OnFinished)
            OnFinished(*this);
        return;
    case EventKind::ComputerFound:
    case EventKind::UserFound:
        break;
    }
    bool goOn = false;
    // When the scan is cancelled, the handler is not called and the answer is false. A missing
    // handler counts as going on.
    if (!Cancelled()) {
        goOn = true;
        const auto& handler =
            event.kind == EventKind::ComputerFound ? OnComputerFound : OnUserFound;
        if (handler)
            goOn = handler(event.first, event.second);
        // The manager's flag is read after the handler, so a handler that cancels the scan stops
        // it at this find.
        goOn = goOn && !m_scanCancelled;
    }
    {
        std::lock_guard lock(m_mutex);
        // The answer is recorded even when the scan is cancelled, which releases the worker
        // waiting on this ticket.
        m_answeredTicket = event.ticket;
        m_answer = goOn;
    }
    m_changed.notify_all();
}

bool TNetEnumThread::WaitForNotification(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // wait_for returns the predicate's value, so both a timeout and an end with an empty queue
    // give false.
    return m_changed.wait_for(lock, limit, [this] { return !m_events.empty() || m_ended; }) &&
           !m_events.empty();
}

void TNetEnumThread::SetWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(m_wakeUpMutex);
    m_wakeUp = std::move(wakeUp);
}

} // namespace horalis
