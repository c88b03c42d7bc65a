/*
 * Forwards the version query and the refresh request to a TUDPComms, copying in the current
 * address and port first and keeping the outcome.
 */
#include "console/network/RemoteCommsClass.h"

namespace horalis {

TRemoteCommsClass::TRemoteCommsClass(std::string sessionText, std::shared_ptr<TAgentQueryHub> hub)
    : m_comms(std::move(sessionText), std::move(hub)) {}

bool TRemoteCommsClass::CheckVersion() {
    m_comms.SetAddress(m_address);
    m_comms.SetPort(m_port);
    // A success leaves an earlier ErrorText as it was, and a failure leaves an earlier Version.
    if (m_comms.QueryVersion()) {
        m_version = m_comms.Version();
        return true;
    }
    m_errorText = m_comms.ErrorText();
    return false;
}

bool TRemoteCommsClass::SendRefresh() {
    m_comms.SetAddress(m_address);
    m_comms.SetPort(m_port);
    if (m_comms.SendRefresh())
        return true;
    m_errorText = m_comms.ErrorText();
    return false;
}

} // namespace horalis
