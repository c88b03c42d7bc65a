#pragma once

// Internal to the access layer: a status object for one call sequence, and the
// translation of the library's exceptions into DbError.
#include "db/DbError.h"
#include "db/FirebirdClient.h"

#include <firebird/Interface.h>

namespace horalis::db {

class FirebirdStatus {
public:
    FirebirdStatus() : m_wrapper(FirebirdClient::Instance().Master()->getStatus()) {}
    ~FirebirdStatus() { m_wrapper.dispose(); }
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
    Firebird::ThrowStatusWrapper m_wrapper;
};

} // namespace horalis::db
