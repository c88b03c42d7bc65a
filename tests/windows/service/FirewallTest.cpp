// The firewall exception where the firewall's interface exists, and the
// plain "nothing to configure" where it does not (as under Wine).
#include "platform/ServiceControl.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <iostream>

namespace horalis::test {
namespace {

TEST(Firewall, ExceptionIsMadeOrThereIsNothingToConfigure) {
    std::string reason;
    const bool allowed = platform::ServiceControl().AddFirewallException(
        "C:\\horalis-test\\agent.exe", "Horalis firewall test", &reason);
    EXPECT_TRUE(allowed) << reason;
    EXPECT_NE(reason, "");
    RecordProperty("reason", reason);
    std::cout << "firewall: " << reason << std::endl;
    // Twice is the same as once: the rule is replaced, not doubled.
    std::string again;
    EXPECT_EQ(platform::ServiceControl().AddFirewallException("C:\\horalis-test\\agent.exe",
                                                              "Horalis firewall test", &again),
              allowed);
    EXPECT_EQ(again, reason);
}

} // namespace
} // namespace horalis::test
