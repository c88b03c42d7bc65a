#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct DBusConnection;

namespace horalis {

// An object on the accessibility bus: the connection that serves it and its
// path there.
struct AtspiObject {
    std::string bus;
    std::string path;
};

// What became of one call.
enum class AtspiCallResult {
    Done,
    NoAnswer, // the peer did not answer within the time limit
    Failed,   // an error reply, an unexpected answer, or the connection is gone
};

// The few accessibility (AT-SPI) calls the Protector needs, over private
// D-Bus connections of its own: one to the session bus (whether
// accessibility is on, where its bus is) and one to the accessibility bus.
// Every call waits at most the time limit, so an application that does not
// answer costs that much and no more. Used by one thread at a time.
class AtspiConnection {
public:
    explicit AtspiConnection(std::chrono::milliseconds timeout);
    ~AtspiConnection();
    AtspiConnection(const AtspiConnection&) = delete;
    AtspiConnection& operator=(const AtspiConnection&) = delete;

    // The session's accessibility status (org.a11y.Status.IsEnabled) on the
    // session bus at `sessionBus`; nothing (with the reason) when it cannot
    // be asked. The session connection is kept for the next time.
    std::optional<bool> AccessibilityEnabled(const std::string& sessionBus, std::string* error);

    // Asks the session bus where the accessibility bus is and connects to it.
    bool ConnectAccessibilityBus(std::string* error);
    bool Connected() const;
    void Disconnect();

    // The applications registered on the accessibility bus (their roots).
    AtspiCallResult Applications(std::vector<AtspiObject>& applications, std::string* error);
    // The process behind a connection of the accessibility bus.
    AtspiCallResult ProcessId(const std::string& bus, long& pid, std::string* error);
    AtspiCallResult Children(const AtspiObject& object, std::vector<AtspiObject>& children,
                             std::string* error);
    AtspiCallResult Name(const AtspiObject& object, std::string& name, std::string* error);
    // The first target of the object's EMBEDS relation (a frame embeds the
    // document of its active tab); nothing when it has none.
    AtspiCallResult Embedded(const AtspiObject& object, std::optional<AtspiObject>& embedded,
                             std::string* error);
    AtspiCallResult DocumentAttributes(const AtspiObject& object,
                                       std::map<std::string, std::string>& attributes,
                                       std::string* error);

    // Drops what the buses sent us unasked (signals), so nothing piles up.
    void DiscardIncoming();

private:
    DBusConnection* m_session = nullptr;
    std::string m_sessionAddress;
    DBusConnection* m_accessibility = nullptr;
    int m_timeoutMs;
};

} // namespace horalis
