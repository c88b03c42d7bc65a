#pragma once

#include "platform/Platform.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace horalis::platform {

// An object of the desktop's accessibility tree: the application connection
// that serves it and its path there.
struct AccessibleObject {
    std::string owner;
    std::string path;
};

// What became of one question to the accessibility tree.
enum class AccessibilityResult {
    Done,
    NoAnswer, // the application did not answer within the time limit
    Failed,   // an error reply, an unexpected answer, or the connection is gone
};

// What an object is, as far as the Protector asks: the document of a web
// page (role "document web"), or anything else.
enum class AccessibleRole { Other, WebDocument };

// The few questions about the desktop's accessibility tree that a browser's
// address can be read with: the applications, their windows' frames, and
// what a frame shows. Every call waits at most the object's time limit, so an
// application that does not answer costs that much and no more. An object is
// used by one thread at a time.
class IAccessibility {
public:
    virtual ~IAccessibility() = default;

    // Whether the session has accessibility switched on, asked of the
    // session at `sessionBus` ("": our own session's); nothing (with the
    // reason) when it cannot be asked, and nothing without a reason when the
    // session has nothing to ask. The connection to the session is kept for
    // the next time.
    virtual std::optional<bool> AccessibilityEnabled(const std::string& sessionBus,
                                                     std::string* error) = 0;

    // Connects to the session's accessibility tree (after AccessibilityEnabled
    // said it is on).
    virtual bool ConnectTree(std::string* error) = 0;
    virtual bool Connected() const = 0;
    virtual void Disconnect() = 0;

    // The applications of the tree (their roots).
    virtual AccessibilityResult Applications(std::vector<AccessibleObject>& applications,
                                             std::string* error) = 0;
    // The process behind an application's connection.
    virtual AccessibilityResult ProcessId(const std::string& owner, long& pid,
                                          std::string* error) = 0;
    virtual AccessibilityResult Children(const AccessibleObject& object,
                                         std::vector<AccessibleObject>& children,
                                         std::string* error) = 0;
    virtual AccessibilityResult Name(const AccessibleObject& object, std::string& name,
                                     std::string* error) = 0;
    // The first object this one embeds (a browser's frame embeds the
    // document of its active tab); nothing when it embeds none.
    virtual AccessibilityResult Embedded(const AccessibleObject& object,
                                         std::optional<AccessibleObject>& embedded,
                                         std::string* error) = 0;
    virtual AccessibilityResult DocumentAttributes(const AccessibleObject& object,
                                                   std::map<std::string, std::string>& attributes,
                                                   std::string* error) = 0;
    // What the object is: tells a program that shows web pages from others.
    virtual AccessibilityResult Role(const AccessibleObject& object, AccessibleRole& role,
                                     std::string* error) = 0;

    // Drops what the tree sent us unasked, so nothing piles up.
    virtual void DiscardIncoming() = 0;
};

// Nothing is connected yet; each call waits at most `timeout` for its answer.
inline std::unique_ptr<IAccessibility> OpenAccessibility(std::chrono::milliseconds timeout) {
    return Platform().OpenAccessibility(timeout);
}

} // namespace horalis::platform
