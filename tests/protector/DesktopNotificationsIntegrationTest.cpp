/*
 * Runs the platform's desktop notifications against a private session bus that SetUp starts in the
 * test's folder. One test puts a notification service process on that bus and checks that it
 * records the summary and body byte for byte. The other test walks a table of bus addresses and
 * texts that must each make Notify return false, with an error that contains the case's reason.
 */
#include "platform/DesktopNotifications.h"

#include "protector/PrivateSessionBus.h"
#include "protector/ProtectorTestSupport.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace horalis {
namespace {

// The platform's notifications against a real session bus of the test's own,
// with and without a notification service on it.
class DesktopNotificationsIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The bus socket lives in the test's own folder, so a failure here stops the test before
        // any notification is tried.
        ASSERT_TRUE(m_bus.Start(m_folder.File("bus"), &error)) << error;
    }

    test::TempFolder m_folder{"horalis-notifications"};
    test::PrivateSessionBus m_bus;
};

TEST_F(DesktopNotificationsIntegrationTest, TheServiceShowsWhatItIsGiven) {
    test::NotificationServiceProcess service;
    std::string error;
    // The service runs on this test's bus, which is the only address Notify is given below.
    ASSERT_TRUE(service.Start(m_bus.Address(), m_folder.File("service"), &error)) << error;
    auto notifications = platform::OpenDesktopNotifications(m_bus.Address());
    // The body literal is split because "\x9F" followed directly by "e" would be read as one
    // longer hex escape, since e is a hex digit.
    ASSERT_TRUE(notifications->Notify("Blocked at 14:30",
                                      "Gr\xC3\xBC\xC3\x9F"
                                      "e",
                                      &error))
        << error;
    // The service records one line per field, SUMMARY first and then BODY, each ending in a
    // newline.
    EXPECT_EQ(service.Record(), "SUMMARY Blocked at 14:30\nBODY Gr\xC3\xBC\xC3\x9F"
                                "e\n");
}

TEST_F(DesktopNotificationsIntegrationTest, NothingIsShownWithoutAService) {
    struct Case {
        const char* what;
        std::string bus;
        std::string summary;
        const char* reason; // part of the error
    };
    // Each reason is matched as a substring of the error, so only its distinctive part is given.
    const Case cases[] = {
        {"no service on the bus", m_bus.Address(), "Blocked at 14:30",
         "org.freedesktop.DBus.Error.ServiceUnknown"},
        {"the session has no bus", "disabled:", "Blocked at 14:30", "the session has no bus"},
        {"no bus at that address", "unix:path=" + m_folder.File("none"), "Blocked at 14:30",
         "cannot connect"},
        // libdbus would end the process over such a text.
        {"text that is not UTF-8", m_bus.Address(), "Blocked \xFF", "not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        // Each case opens a fresh notifications object for its own address.
        EXPECT_FALSE(platform::OpenDesktopNotifications(c.bus)->Notify(c.summary, "body", &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

} // namespace
} // namespace horalis
