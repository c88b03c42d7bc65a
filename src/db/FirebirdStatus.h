#pragma once

// Internal to the access layer: a status object for one call sequence, the
// translation of the library's exceptions into DbError, and the quiet end of
// an interface on clean-up paths.
#include "db/DbError.h"
#include "db/FirebirdClient.h"
#include "db/FirebirdHandle.h"

#include <firebird/Interface.h>

namespace horalis::db {

class FirebirdStatus {
public:
    FirebirdStatus()
        : m_status(FirebirdClient::Instance().Master()->getStatus()), m_wrapper(m_status.Get()) {}
    FirebirdStatus(const FirebirdStatus&) = delete;
    FirebirdStatus& operator=(const FirebirdStatus&) = delete;

    Firebird::ThrowStatusWrapper* operator->() { return &m_wrapper; }
    Firebird::ThrowStatusWrapper* Get() { return &m_wrapper; }

    // The library's error as our exception.
    static DbError Translate(const Firebird::FbException& error) {
        const intptr_t* vector = error.getStatus()->getErrors();
        const std::intptr_t code = (vector != nullptr && vector[0] == isc_arg_gds) ? vector[1] : 0;
        return DbError(FirebirdClient::Instance().FormatException(error), code);
    }

private:
    FirebirdHandle<Firebird::IStatus> m_status; // the wrapper only borrows it
    Firebird::ThrowStatusWrapper m_wrapper;
};

// Ends what `handle` holds with `ending(interface, status)` (close, free,
// rollback, detach); when the library refuses, the reference is just given
// back. For clean-up paths, where a failure has nobody left to tell.
template <typename Interface, typename Ending>
void EndOrRelease(FirebirdHandle<Interface>& handle, Ending ending) {
    if (!handle)
        return;
    FirebirdStatus status;
    try {
        handle.End([&](Interface* open) { ending(open, status.Get()); });
    } catch (const Firebird::FbException&) {
    }
    handle.Reset();
}

} // namespace horalis::db
