/*
 * Sorts an error by its engine code: the listed network, shutdown and bad-handle codes mean the
 * attachment is lost, while every other code, including this layer's 0, does not.
 */
#include "db/DbError.h"

#include <firebird/Interface.h>

namespace horalis::db {

bool DbError::ConnectionLost() const {
    switch (m_code) {
    case isc_network_error:
    case isc_net_read_err:
    case isc_net_write_err:
    case isc_lost_db_connection:
    case isc_att_shutdown:
    case isc_shutdown:
    case isc_conn_lost:
    case isc_bad_db_handle:
        return true;
    default:
        return false;
    }
}

} // namespace horalis::db
