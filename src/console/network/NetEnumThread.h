#pragma once

#include "console/network/DirectoryAccess.h"
#include "console/network/NetEnumCallbacks.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace horalis {

// The console settings a scan reads (section "Settings" of Config.ini).
struct TNetScanSettings {
    int scanStyle = 0; // 0 directory, 1 IP range, 2 network neighbourhood
    std::string ipStart = "0.0.0.0";
    std::string ipEnd = "0.0.0.0";
    std::string adRoot;
    bool networked = true;
};

// The scan's settings from a console manager (anything with Settings() and
// ScanCancelled, so this library needs no link to the manager's).
template <class Manager> TNetScanSettings NetScanSettingsOf(Manager& manager) {
    const auto& settings = manager.Settings();
    return {static_cast<int>(settings.ScanStyle()), settings.IPStart(), settings.IPEnd(),
            settings.ADRoot(), settings.Networked()};
}

// Finds PCs or user accounts on a thread of its own and hands every event
// to its owner's thread: the scan thread queues them, the owner drains the
// queue (DrainNotifications, woken by SetWakeUp or after
// WaitForNotification) and the handlers run there. A find must be answered
// before the scan goes on, so the scan thread waits until the owner has run
// the found handler; a progress text is only queued.
//
// The owner sets the members below, then calls Start. Handlers and
// enumerators must be set before Start and not changed afterwards.
// Destroying the object terminates the scan and waits for its thread, which
// stops at its next hand-over (an enumerator step is at most about a second
// of waiting, plus name look-ups).
class TNetEnumThread {
public:
    using Enumerator = std::function<void(const EnumProgress&, const EnumFound&)>;
    using DirectoryEnumerator =
        std::function<void(const std::string& root, const EnumProgress&, const EnumFound&)>;

    // `scanCancelled` is the manager's flag; it must outlive this object.
    TNetEnumThread(TNetScanSettings settings, const std::atomic<bool>& scanCancelled);
    // A scan with the manager's settings; the directory is asked as the
    // console's "Domain Login" (anonymously when that is empty).
    template <class Manager>
    explicit TNetEnumThread(Manager& manager)
        : TNetEnumThread(NetScanSettingsOf(manager), manager.ScanCancelled) {
        DirectoryAccess access;
        access.login = manager.Settings().DomainLogin();
        access.password = manager.Settings().DomainPassword();
        UseDirectory(std::move(access));
    }
    ~TNetEnumThread();
    TNetEnumThread(const TNetEnumThread&) = delete;
    TNetEnumThread& operator=(const TNetEnumThread&) = delete;

    bool EnumerateUsers = false;
    bool LocalAccountsOnly = false;
    std::function<bool(const std::string& name, const std::string& address)> OnComputerFound;
    std::function<bool(const std::string& login, const std::string& displayName)> OnUserFound;
    std::function<void(const std::string& item)> OnProgress;
    std::function<void(TNetEnumThread& thread)> OnFinished;

    // Fills the four directory slots below with the directory search
    // through `access`.
    void UseDirectory(DirectoryAccess access);

    // The directory enumerators and the default naming context; left empty
    // they find nothing.
    DirectoryEnumerator EnumDirectoryComputers;
    DirectoryEnumerator EnumDirectoryUsers;
    std::function<std::string()> DefaultNamingContext;
    // Whether the directory can be asked now (user scans of style 1).
    std::function<bool()> DirectoryAvailable;
    // The domain's primary controller, for user scans of the network; empty:
    // this PC.
    std::function<std::string()> GetPrimaryDCName;

    // The other enumerators; preset to the real ones.
    std::function<void(const std::string& first, const std::string& last, const EnumProgress&,
                       const EnumFound&)>
        EnumIPRange;
    Enumerator EnumNetworkNeighbourhood;
    DirectoryEnumerator EnumNetUsers; // given the server name

    // "AD Root" when it names an LDAP path, else the default naming context.
    std::string DirectoryRoot() const;

    void Start();
    // The scan stops at its next hand-over; nothing more reaches a handler,
    // OnFinished included. Any thread.
    void Terminate();
    bool Terminated() const { return m_terminated; }
    // The scan thread's body has returned.
    bool Ended() const { return m_ended; }

    // Runs the handlers of every event queued so far on the calling thread
    // (the owner's), in order; how many events were taken.
    std::size_t DrainNotifications();
    // True as soon as an event waits to be drained; false when `limit`
    // passed first or the scan ended with nothing left to drain.
    bool WaitForNotification(std::chrono::milliseconds limit);
    // Called on the scan thread after each event is queued; it must be quick
    // and must not wait for the owner's thread.
    void SetWakeUp(std::function<void()> wakeUp);

private:
    enum class EventKind : std::uint8_t { Progress, ComputerFound, UserFound, Finished };
    struct Event {
        EventKind kind;
        std::string first;
        std::string second;
        std::uint64_t ticket = 0; // finds: what the answer is matched by
    };

    void Execute();
    void ScanComputers();
    void ScanUsers();
    void RunNetUsers(bool localOnly);

    bool Cancelled() const { return m_terminated || m_scanCancelled; }
    // The scan thread's side of the hand-over.
    bool HandOverProgress(const std::string& item);
    bool HandOverFind(EventKind kind, const std::string& first, const std::string& second);
    void Post(Event event);
    // The owner's side.
    void Deliver(const Event& event);

    const TNetScanSettings m_settings;
    const std::atomic<bool>& m_scanCancelled;
    std::atomic<bool> m_terminated{false};
    std::atomic<bool> m_ended{false};
    std::thread m_thread;

    std::mutex m_mutex; // guards the queue and the answers
    std::condition_variable m_changed;
    std::deque<Event> m_events;
    std::uint64_t m_nextTicket = 1;
    std::uint64_t m_answeredTicket = 0;
    bool m_answer = false;

    std::mutex m_wakeUpMutex;
    std::function<void()> m_wakeUp;
};

} // namespace horalis
