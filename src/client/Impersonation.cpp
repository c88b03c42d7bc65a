/*
 * Finds the active desktop session and accepts it for a launch only when it names an account.
 * Nothing of this process's identity changes, so reverting only clears the account name and flag.
 * Each step is reported through the optional message callback.
 */
#include "client/Impersonation.h"

namespace horalis {

TImpersonation::TImpersonation(MessageCallback callback) : m_callback(std::move(callback)) {}

void TImpersonation::Message(const std::string& text) {
    if (m_callback)
        m_callback(text);
}

bool TImpersonation::FindUserToken() {
    Message("Searching for User Token");
    std::string why;
    if (!platform::Sessions().ActiveDesktopSession(m_session, &why)) {
        Message("Cannot find the desktop: " + why);
        return false;
    }
    Message("Session found through " + m_session.source + ": display \"" + m_session.display +
            "\", leader process " + std::to_string(m_session.leaderPid));
    m_haveToken = true;
    return true;
}

bool TImpersonation::Impersonate() {
    Message("Starting Impersonation");
    if (!FindUserToken())
        return false;
    // The SID is shown when the session has one, else the numeric uid.
    Message("User SID Identified as: " +
            (m_session.sid.empty() ? std::to_string(m_session.uid) : m_session.sid));
    Message("Loading Profile for: " + m_session.userName);
    Message("Profile Dir: " + m_session.home);
    // A session is usable only with a user name and either a non-negative uid or a SID. The
    // messages above are still sent for a session that fails here.
    if ((m_session.uid < 0 && m_session.sid.empty()) || m_session.userName.empty()) {
        Message("Impersonation Failed:  no account for the session");
        return false;
    }
    m_impersonating = true;
    m_accountName = m_session.userName;
    return true;
}

// Does nothing unless Impersonate succeeded, so it may be called after a failure or called twice.
void TImpersonation::RevertImpersonation() {
    if (!m_impersonating)
        return;
    Message("Reverting to self");
    m_accountName.clear();
    m_impersonating = false;
}

} // namespace horalis
