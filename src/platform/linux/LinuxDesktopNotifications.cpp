#include "platform/linux/LinuxDesktopNotifications.h"

#include "core/ThisProduct.h"
#include "platform/linux/DbusSupport.h"

#include <dbus/dbus.h>

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace horalis::platform {
namespace {

using namespace dbus_support;

constexpr const char* ServiceName = "org.freedesktop.Notifications";
constexpr const char* ServicePath = "/org/freedesktop/Notifications";

// A private connection, closed and released with the object.
struct ConnectionClose {
    void operator()(DBusConnection* connection) const {
        dbus_connection_close(connection);
        dbus_connection_unref(connection);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionClose>;

bool Fail(std::string* error, const std::string& text) {
    if (error)
        *error = text;
    return false;
}

// Sends `call` and waits at most `timeoutMs` for its reply.
Message Send(DBusConnection* connection, DBusMessage* call, int timeoutMs, std::string* error) {
    Error failure;
    Message reply(
        dbus_connection_send_with_reply_and_block(connection, call, timeoutMs, &failure.error));
    if (!reply && error)
        *error = std::string(dbus_message_get_member(call)) + ": " + failure.Text();
    return reply;
}

// A private connection to the bus at `address`, registered on it within the
// time limit (the library's own registration would wait far longer).
Connection OpenBus(const std::string& address, int timeoutMs, std::string* error) {
    // "autolaunch:" would start a bus of its own; "disabled:" says there is none.
    if (address.empty() || address.find("autolaunch:") != std::string::npos ||
        address.rfind("disabled:", 0) == 0) {
        Fail(error, "the session has no bus");
        return nullptr;
    }
    Error failure;
    Connection connection(dbus_connection_open_private(address.c_str(), &failure.error));
    if (!connection) {
        Fail(error, "cannot connect to " + address + ": " + failure.Text());
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    Message hello(dbus_message_new_method_call(BusName, BusPath, BusName, "Hello"));
    if (!hello) {
        Fail(error, "out of memory");
        return nullptr;
    }
    const Message reply = Send(connection.get(), hello.get(), timeoutMs, error);
    if (!reply)
        return nullptr;
    const char* name = nullptr;
    if (!dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) ||
        !dbus_bus_set_unique_name(connection.get(), name)) {
        Fail(error, "cannot register on " + address);
        return nullptr;
    }
    return connection;
}

// Notify(app_name s, replaces_id u, app_icon s, summary s, body s,
//        actions as, hints a{sv}, expire_timeout i)
bool AppendNotifyArguments(DBusMessage* call, const std::string& summary, const std::string& body) {
    const char* appName = ProductName;
    const dbus_uint32_t replacesId = 0;
    const char* icon = "dialog-information";
    const char* summaryText = summary.c_str();
    const char* bodyText = body.c_str();
    const dbus_int32_t expireTimeout = -1; // as the service shows bubbles by default
    DBusMessageIter args;
    DBusMessageIter actions;
    DBusMessageIter hints;
    dbus_message_iter_init_append(call, &args);
    return dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &appName) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replacesId) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summaryText) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &bodyText) &&
           dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) &&
           dbus_message_iter_close_container(&args, &actions) &&
           dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) &&
           dbus_message_iter_close_container(&args, &hints) &&
           dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expireTimeout);
}

} // namespace

LinuxDesktopNotifications::LinuxDesktopNotifications(std::string sessionBus,
                                                     std::chrono::milliseconds timeout)
    : m_sessionBus(std::move(sessionBus)), m_timeoutMs(static_cast<int>(timeout.count())) {}

bool LinuxDesktopNotifications::Notify(const std::string& summary, const std::string& body,
                                       std::string* error) {
    // libdbus ends the process on a text that is not UTF-8; refuse it here.
    if (!dbus_validate_utf8(summary.c_str(), nullptr) || !dbus_validate_utf8(body.c_str(), nullptr))
        return Fail(error, "the text is not UTF-8");
    std::string address = m_sessionBus;
    if (address.empty()) {
        const char* own = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address = own != nullptr ? own : "";
    }
    const Connection connection = OpenBus(address, m_timeoutMs, error);
    if (!connection)
        return false;
    Message call(dbus_message_new_method_call(ServiceName, ServicePath, ServiceName, "Notify"));
    if (!call || !AppendNotifyArguments(call.get(), summary, body))
        return Fail(error, "out of memory");
    // A service the bus starts on demand must answer within the same limit.
    const Message reply = Send(connection.get(), call.get(), m_timeoutMs, error);
    if (!reply)
        return false;
    if (!dbus_message_has_signature(reply.get(), "u"))
        return Fail(error, std::string("Notify: unexpected answer (") +
                               dbus_message_get_signature(reply.get()) + ")");
    return true;
}

} // namespace horalis::platform
