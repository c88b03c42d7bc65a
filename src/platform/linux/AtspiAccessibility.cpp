#include "platform/linux/AtspiAccessibility.h"

#include "platform/linux/DbusSupport.h"

#include <atspi/atspi-constants.h>
#include <dbus/dbus.h>

#include <cstdlib>
#include <memory>

namespace horalis::platform {
namespace {

using namespace dbus_support;

constexpr const char* Properties = "org.freedesktop.DBus.Properties";
// The session bus service that starts the accessibility bus and keeps the
// session's accessibility status.
constexpr const char* A11yBusName = "org.a11y.Bus";
constexpr const char* A11yBusPath = "/org/a11y/bus";

void SetError(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

void Close(DBusConnection*& connection) {
    if (connection == nullptr)
        return;
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    connection = nullptr;
}

// A method call with string arguments, waiting at most `timeoutMs` for the
// reply, which must have `signature`.
AccessibilityResult Call(DBusConnection* connection, int timeoutMs, const std::string& destination,
                         const std::string& path, const char* interface, const char* method,
                         std::initializer_list<const char*> args, const char* signature,
                         Message& reply, std::string* error) {
    if (connection == nullptr || !dbus_connection_get_is_connected(connection)) {
        SetError(error, "not connected");
        return AccessibilityResult::Failed;
    }
    if (!dbus_validate_bus_name(destination.c_str(), nullptr) ||
        !dbus_validate_path(path.c_str(), nullptr)) {
        SetError(error, "invalid object " + destination + " " + path);
        return AccessibilityResult::Failed;
    }
    Message call(
        dbus_message_new_method_call(destination.c_str(), path.c_str(), interface, method));
    if (!call) {
        SetError(error, "out of memory");
        return AccessibilityResult::Failed;
    }
    for (const char* arg : args)
        dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &arg, DBUS_TYPE_INVALID);
    Error failure;
    reply.reset(dbus_connection_send_with_reply_and_block(connection, call.get(), timeoutMs,
                                                          &failure.error));
    if (!reply) {
        SetError(error, std::string(method) + " of " + destination + ": " + failure.Text());
        return failure.Set() && dbus_error_has_name(&failure.error, DBUS_ERROR_NO_REPLY)
                   ? AccessibilityResult::NoAnswer
                   : AccessibilityResult::Failed;
    }
    if (!dbus_message_has_signature(reply.get(), signature)) {
        SetError(error, std::string(method) + " of " + destination + ": unexpected answer (" +
                            dbus_message_get_signature(reply.get()) + ")");
        return AccessibilityResult::Failed;
    }
    return AccessibilityResult::Done;
}

// A private connection to the bus at `address`, registered on it within
// the time limit (the library's own registration would wait far longer).
DBusConnection* OpenBus(const std::string& address, int timeoutMs, std::string* error) {
    // "autolaunch:" would start a bus of its own; "disabled:" says there is none.
    if (address.empty() || address.find("autolaunch:") != std::string::npos) {
        SetError(error, "no session bus");
        return nullptr;
    }
    Error failure;
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &failure.error);
    if (connection == nullptr) {
        SetError(error, "cannot connect to " + address + ": " + failure.Text());
        return nullptr;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    Message reply;
    if (Call(connection, timeoutMs, BusName, BusPath, BusName, "Hello", {}, "s", reply, error) !=
        AccessibilityResult::Done) {
        Close(connection);
        return nullptr;
    }
    const char* name = nullptr;
    dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
    if (name == nullptr || !dbus_bus_set_unique_name(connection, name)) {
        SetError(error, "cannot register on " + address);
        Close(connection);
        return nullptr;
    }
    return connection;
}

// a(so)
void ReadObjects(DBusMessageIter& array, std::vector<AccessibleObject>& objects) {
    DBusMessageIter item;
    dbus_message_iter_recurse(&array, &item);
    while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRUCT) {
        DBusMessageIter field;
        dbus_message_iter_recurse(&item, &field);
        const char* bus = "";
        const char* path = "";
        dbus_message_iter_get_basic(&field, &bus);
        dbus_message_iter_next(&field);
        dbus_message_iter_get_basic(&field, &path);
        // The null object stands for "none".
        if (std::string(path) != ATSPI_DBUS_PATH_NULL)
            objects.push_back({bus, path});
        dbus_message_iter_next(&item);
    }
}

// The value of a property's variant when it is of `type`.
bool VariantValue(DBusMessage* reply, int type, void* value) {
    DBusMessageIter iter;
    DBusMessageIter variant;
    if (!dbus_message_iter_init(reply, &iter))
        return false;
    dbus_message_iter_recurse(&iter, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != type)
        return false;
    dbus_message_iter_get_basic(&variant, value);
    return true;
}

} // namespace

AtspiAccessibility::AtspiAccessibility(std::chrono::milliseconds timeout)
    : m_timeoutMs(static_cast<int>(timeout.count())) {}

AtspiAccessibility::~AtspiAccessibility() {
    Disconnect();
    Close(m_session);
}

std::optional<bool> AtspiAccessibility::AccessibilityEnabled(const std::string& sessionBus,
                                                             std::string* error) {
    std::string address = sessionBus;
    if (address.empty()) {
        const char* own = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address = own != nullptr ? own : "";
    }
    // A session without a bus has no accessibility to ask about.
    if (address.empty())
        return std::nullopt;
    if (m_session != nullptr &&
        (address != m_sessionAddress || !dbus_connection_get_is_connected(m_session)))
        Close(m_session);
    if (m_session == nullptr) {
        m_session = OpenBus(address, m_timeoutMs, error);
        m_sessionAddress = address;
        if (m_session == nullptr)
            return std::nullopt;
    }
    Message reply;
    if (Call(m_session, m_timeoutMs, A11yBusName, A11yBusPath, Properties, "Get",
             {"org.a11y.Status", "IsEnabled"}, "v", reply, error) != AccessibilityResult::Done)
        return std::nullopt;
    dbus_bool_t enabled = FALSE;
    if (!VariantValue(reply.get(), DBUS_TYPE_BOOLEAN, &enabled)) {
        SetError(error, "IsEnabled is not a boolean");
        return std::nullopt;
    }
    return enabled != FALSE;
}

bool AtspiAccessibility::ConnectTree(std::string* error) {
    Disconnect();
    Message reply;
    if (Call(m_session, m_timeoutMs, A11yBusName, A11yBusPath, "org.a11y.Bus", "GetAddress", {},
             "s", reply, error) != AccessibilityResult::Done)
        return false;
    const char* address = nullptr;
    dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
    if (address == nullptr || *address == '\0') {
        SetError(error, "the session has no accessibility bus");
        return false;
    }
    m_accessibility = OpenBus(address, m_timeoutMs, error);
    return m_accessibility != nullptr;
}

bool AtspiAccessibility::Connected() const {
    return m_accessibility != nullptr && dbus_connection_get_is_connected(m_accessibility);
}

void AtspiAccessibility::Disconnect() {
    Close(m_accessibility);
}

AccessibilityResult AtspiAccessibility::Applications(std::vector<AccessibleObject>& applications,
                                                     std::string* error) {
    return Children({ATSPI_DBUS_NAME_REGISTRY, ATSPI_DBUS_PATH_ROOT}, applications, error);
}

AccessibilityResult AtspiAccessibility::ProcessId(const std::string& owner, long& pid,
                                                  std::string* error) {
    Message reply;
    const auto result = Call(m_accessibility, m_timeoutMs, BusName, BusPath, BusName,
                             "GetConnectionUnixProcessID", {owner.c_str()}, "u", reply, error);
    if (result != AccessibilityResult::Done)
        return result;
    dbus_uint32_t value = 0;
    dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
    pid = static_cast<long>(value);
    return result;
}

AccessibilityResult AtspiAccessibility::Children(const AccessibleObject& object,
                                                 std::vector<AccessibleObject>& children,
                                                 std::string* error) {
    children.clear();
    Message reply;
    const auto result =
        Call(m_accessibility, m_timeoutMs, object.owner, object.path,
             ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetChildren", {}, "a(so)", reply, error);
    if (result != AccessibilityResult::Done)
        return result;
    DBusMessageIter iter;
    dbus_message_iter_init(reply.get(), &iter);
    ReadObjects(iter, children);
    return result;
}

AccessibilityResult AtspiAccessibility::Name(const AccessibleObject& object, std::string& name,
                                             std::string* error) {
    Message reply;
    const auto result = Call(m_accessibility, m_timeoutMs, object.owner, object.path, Properties,
                             "Get", {ATSPI_DBUS_INTERFACE_ACCESSIBLE, "Name"}, "v", reply, error);
    if (result != AccessibilityResult::Done)
        return result;
    const char* value = nullptr;
    if (!VariantValue(reply.get(), DBUS_TYPE_STRING, &value)) {
        SetError(error, "Name is not a text");
        return AccessibilityResult::Failed;
    }
    name = value;
    return result;
}

AccessibilityResult AtspiAccessibility::Embedded(const AccessibleObject& object,
                                                 std::optional<AccessibleObject>& embedded,
                                                 std::string* error) {
    embedded.reset();
    Message reply;
    const auto result =
        Call(m_accessibility, m_timeoutMs, object.owner, object.path,
             ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRelationSet", {}, "a(ua(so))", reply, error);
    if (result != AccessibilityResult::Done)
        return result;
    DBusMessageIter iter;
    DBusMessageIter relation;
    dbus_message_iter_init(reply.get(), &iter);
    dbus_message_iter_recurse(&iter, &relation);
    while (dbus_message_iter_get_arg_type(&relation) == DBUS_TYPE_STRUCT) {
        DBusMessageIter field;
        dbus_message_iter_recurse(&relation, &field);
        dbus_uint32_t type = 0;
        dbus_message_iter_get_basic(&field, &type);
        if (type == ATSPI_RELATION_EMBEDS) {
            dbus_message_iter_next(&field);
            std::vector<AccessibleObject> targets;
            ReadObjects(field, targets);
            if (!targets.empty()) {
                embedded = targets.front();
                break;
            }
        }
        dbus_message_iter_next(&relation);
    }
    return result;
}

AccessibilityResult
AtspiAccessibility::DocumentAttributes(const AccessibleObject& object,
                                       std::map<std::string, std::string>& attributes,
                                       std::string* error) {
    attributes.clear();
    Message reply;
    const auto result =
        Call(m_accessibility, m_timeoutMs, object.owner, object.path, ATSPI_DBUS_INTERFACE_DOCUMENT,
             "GetAttributes", {}, "a{ss}", reply, error);
    if (result != AccessibilityResult::Done)
        return result;
    DBusMessageIter iter;
    DBusMessageIter entry;
    dbus_message_iter_init(reply.get(), &iter);
    dbus_message_iter_recurse(&iter, &entry);
    while (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_DICT_ENTRY) {
        DBusMessageIter field;
        dbus_message_iter_recurse(&entry, &field);
        const char* key = "";
        const char* value = "";
        dbus_message_iter_get_basic(&field, &key);
        dbus_message_iter_next(&field);
        dbus_message_iter_get_basic(&field, &value);
        attributes[key] = value;
        dbus_message_iter_next(&entry);
    }
    return result;
}

AccessibilityResult AtspiAccessibility::Role(const AccessibleObject& object, AccessibleRole& role,
                                             std::string* error) {
    role = AccessibleRole::Other;
    Message reply;
    const auto result = Call(m_accessibility, m_timeoutMs, object.owner, object.path,
                             ATSPI_DBUS_INTERFACE_ACCESSIBLE, "GetRole", {}, "u", reply, error);
    if (result != AccessibilityResult::Done)
        return result;
    dbus_uint32_t value = ATSPI_ROLE_INVALID;
    dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
    if (value == ATSPI_ROLE_DOCUMENT_WEB)
        role = AccessibleRole::WebDocument;
    return result;
}

void AtspiAccessibility::DiscardIncoming() {
    for (DBusConnection* connection : {m_session, m_accessibility}) {
        if (connection == nullptr)
            continue;
        dbus_connection_read_write(connection, 0);
        while (DBusMessage* message = dbus_connection_pop_message(connection))
            dbus_message_unref(message);
    }
}

} // namespace horalis::platform
