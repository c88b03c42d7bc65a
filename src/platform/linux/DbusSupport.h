#pragma once

// What the session-bus clients of this folder share: the bus's own names,
// messages and errors that free themselves.
#include <dbus/dbus.h>

#include <memory>
#include <string>

namespace horalis::platform::dbus_support {

inline constexpr const char* BusName = "org.freedesktop.DBus";
inline constexpr const char* BusPath = "/org/freedesktop/DBus";

struct MessageUnref {
    void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// DBusError that frees itself.
struct Error {
    DBusError error;
    Error() { dbus_error_init(&error); }
    ~Error() { dbus_error_free(&error); }
    Error(const Error&) = delete;
    Error& operator=(const Error&) = delete;
    bool Set() const { return dbus_error_is_set(&error) != 0; }
    std::string Text() const {
        return Set() ? std::string(error.name) + ": " + (error.message ? error.message : "")
                     : std::string("unknown error");
    }
};

} // namespace horalis::platform::dbus_support
