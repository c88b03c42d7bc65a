#pragma once

#include "platform/Accessibility.h"
#include "platform/DesktopNotifications.h"

namespace horalis::platform {

// The session's notification bubbles: the agent has no notification area
// icon of its own to hang them on, so nothing is shown and the caller hears so.
class NoDesktopNotifications final : public IDesktopNotifications {
public:
    bool Notify(const std::string& summary, const std::string& body, std::string* error) override;
};

// The accessibility tree the Protector reads addresses from on Linux. Its
// Windows counterpart (UI Automation) is left out of this build: the toolchain
// ships no headers for it. Every question says so.
class NoAccessibility final : public IAccessibility {
public:
    std::optional<bool> AccessibilityEnabled(const std::string& sessionBus,
                                             std::string* error) override;
    bool ConnectTree(std::string* error) override;
    bool Connected() const override { return false; }
    void Disconnect() override {}
    AccessibilityResult Applications(std::vector<AccessibleObject>& applications,
                                     std::string* error) override;
    AccessibilityResult ProcessId(const std::string& owner, long& pid, std::string* error) override;
    AccessibilityResult Children(const AccessibleObject& object,
                                 std::vector<AccessibleObject>& children,
                                 std::string* error) override;
    AccessibilityResult Name(const AccessibleObject& object, std::string& name,
                             std::string* error) override;
    AccessibilityResult Embedded(const AccessibleObject& object,
                                 std::optional<AccessibleObject>& embedded,
                                 std::string* error) override;
    AccessibilityResult DocumentAttributes(const AccessibleObject& object,
                                           std::map<std::string, std::string>& attributes,
                                           std::string* error) override;
    AccessibilityResult Role(const AccessibleObject& object, AccessibleRole& role,
                             std::string* error) override;
    void DiscardIncoming() override {}
};

} // namespace horalis::platform
