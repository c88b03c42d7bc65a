// A desktop notification service for the tests: owns
// org.freedesktop.Notifications on the session bus it is given and writes
// each Notify call it answers to a record file, as two lines
// "SUMMARY <summary>" and "BODY <body>". It writes READY to the ready file
// once it owns the name, and runs until it is stopped or the bus goes away.
//
//   horalis_test_notifications --bus ADDRESS --record FILE --ready FILE
#include <dbus/dbus.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Owning this well-known name is what lets the code under test reach this process as the desktop's
// notification service.
constexpr const char* ServiceName = "org.freedesktop.Notifications";

// Answers one call; false when it was not ours to answer.
bool Answer(DBusConnection* connection, DBusMessage* call, const std::string& record,
            dbus_uint32_t& lastId) {
    // Every answering branch sets reply. The only branch that does not answer returns before the
    // send.
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(call, ServiceName, "Notify")) {
        // Checking the signature first means the loop below reads strings only at the string
        // positions. A call with other arguments gets InvalidArgs and is not recorded.
        if (!dbus_message_has_signature(call, "susssasa{sv}i")) {
            reply = dbus_message_new_error(call, DBUS_ERROR_INVALID_ARGS, "wrong signature");
        } else {
            DBusMessageIter args;
            dbus_message_iter_init(call, &args);
            // The first five arguments are read in order into their own slots: app name,
            // replaces_id, icon, summary and body. Slot 1 stays null because the 32-bit
            // replaces_id is skipped, so texts[3] is the summary and texts[4] the body.
            const char* texts[5] = {};
            for (int i = 0; i < 5; ++i) {
                if (i == 1) { // replaces_id
                    dbus_message_iter_next(&args);
                    continue;
                }
                dbus_message_iter_get_basic(&args, &texts[i]);
                dbus_message_iter_next(&args);
            }
            {
                // The record is appended to and closed at the end of this block, before the reply
                // is sent. A caller that has its reply finds the notification already in the file.
                std::ofstream out(record, std::ios::app);
                out << "SUMMARY " << texts[3] << "\nBODY " << texts[4] << "\n";
            }
            // Ids start at 1 and rise by one per recorded notification, whatever replaces_id asked
            // for.
            ++lastId;
            reply = dbus_message_new_method_return(call);
            dbus_message_append_args(reply, DBUS_TYPE_UINT32, &lastId, DBUS_TYPE_INVALID);
        }
    } else if (dbus_message_is_method_call(call, ServiceName, "GetCapabilities")) {
        reply = dbus_message_new_method_return(call);
        DBusMessageIter args;
        DBusMessageIter list;
        const char* body = "body";
        dbus_message_iter_init_append(reply, &args);
        dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &list);
        dbus_message_iter_append_basic(&list, DBUS_TYPE_STRING, &body);
        dbus_message_iter_close_container(&args, &list);
    } else if (dbus_message_get_type(call) == DBUS_MESSAGE_TYPE_METHOD_CALL) {
        reply = dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "not offered here");
    } else {
        return false;
    }
    dbus_connection_send(connection, reply, nullptr);
    dbus_connection_flush(connection);
    dbus_message_unref(reply);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string bus;
    std::string record;
    std::string ready;
    // Arguments are read as flag and value pairs. Unknown flags are skipped, and a final flag
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--bus")
            bus = argv[i + 1];
        else if (arg == "--record")
            record = argv[i + 1];
        else if (arg == "--ready")
            ready = argv[i + 1];
    }
    if (bus.empty() || record.empty() || ready.empty()) {
        std::fprintf(stderr, "usage: %s --bus ADDRESS --record FILE --ready FILE\n", argv[0]);
        // Exit code 2 means bad usage. Code 1 below means the bus could not be joined or the name
        // could not be owned.
        return 2;
    }
    DBusError error;
    dbus_error_init(&error);
    // A private connection must be registered with the bus (the Hello call) before it can request
    // names. It is closed and released explicitly at the end.
    DBusConnection* connection = dbus_connection_open_private(bus.c_str(), &error);
    if (connection == nullptr || !dbus_bus_register(connection, &error)) {
        std::fprintf(stderr, "cannot connect to %s: %s\n", bus.c_str(),
                     error.message ? error.message : "");
        return 1;
    }
    // A lost bus then ends the loop below and main returns normally, instead of the library ending
    // the process.
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // DO_NOT_QUEUE makes the request fail at once if another process already owns the name,
    // instead of waiting in line. The start then fails visibly.
    if (dbus_bus_request_name(connection, ServiceName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
        std::fprintf(stderr, "cannot own %s: %s\n", ServiceName,
                     error.message ? error.message : "");
        return 1;
    }
    // The ready file is written only after the name is owned, so a process waiting on the file can
    // send Notify immediately.
    std::ofstream(ready) << "READY\n";
    dbus_uint32_t lastId = 0;
    // With -1 this blocks until there is I/O to do. It returns false once the connection is lost.
    while (dbus_connection_read_write(connection, -1)) {
        // All queued messages are drained before blocking again. Each is answered if it is a
        // method call and then released.
        while (DBusMessage* message = dbus_connection_pop_message(connection)) {
            Answer(connection, message, record, lastId);
            dbus_message_unref(message);
        }
        if (!dbus_connection_get_is_connected(connection))
            break;
    }
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return 0;
}
