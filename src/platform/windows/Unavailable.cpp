#include "platform/windows/Unavailable.h"

namespace horalis::platform {
namespace {

constexpr const char* NoTree = "no accessibility tree in this build for Windows";

AccessibilityResult NotAvailable(std::string* error) {
    if (error)
        *error = NoTree;
    return AccessibilityResult::Failed;
}

} // namespace

bool NoDesktopNotifications::Notify(const std::string&, const std::string&, std::string* error) {
    if (error)
        *error = "no notification service for this build for Windows";
    return false;
}

std::optional<bool> NoAccessibility::AccessibilityEnabled(const std::string&, std::string* error) {
    if (error)
        *error = NoTree;
    return std::nullopt;
}

bool NoAccessibility::ConnectTree(std::string* error) {
    if (error)
        *error = NoTree;
    return false;
}

AccessibilityResult NoAccessibility::Applications(std::vector<AccessibleObject>&,
                                                  std::string* error) {
    return NotAvailable(error);
}

AccessibilityResult NoAccessibility::ProcessId(const std::string&, long&, std::string* error) {
    return NotAvailable(error);
}

AccessibilityResult NoAccessibility::Children(const AccessibleObject&,
                                              std::vector<AccessibleObject>&, std::string* error) {
    return NotAvailable(error);
}

AccessibilityResult NoAccessibility::Name(const AccessibleObject&, std::string&,
                                          std::string* error) {
    return NotAvailable(error);
}

AccessibilityResult NoAccessibility::Embedded(const AccessibleObject&,
                                              std::optional<AccessibleObject>&,
                                              std::string* error) {
    return NotAvailable(error);
}

AccessibilityResult NoAccessibility::DocumentAttributes(const AccessibleObject&,
                                                        std::map<std::string, std::string>&,
                                                        std::string* error) {
    return NotAvailable(error);
}

AccessibilityResult NoAccessibility::Role(const AccessibleObject&, AccessibleRole& role,
                                          std::string* error) {
    role = AccessibleRole::Other;
    return NotAvailable(error);
}

} // namespace horalis::platform
