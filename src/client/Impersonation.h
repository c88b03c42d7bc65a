#pragma once

#include "platform/Sessions.h"

#include <functional>
#include <string>

namespace horalis {

// Takes on the identity of the user at the PC's screen, for one launch: on
// this platform that is finding the active graphical session and what a
// program needs to run in it (account, groups, environment). Nothing of this
// process changes, so there is nothing to revert.
class TImpersonation {
public:
    using MessageCallback = std::function<void(const std::string&)>;

    explicit TImpersonation(MessageCallback callback = {});

    bool Impersonate();
    void RevertImpersonation();

    bool Impersonating() const { return m_impersonating; }
    const std::string& AccountName() const { return m_accountName; }
    // The session found by Impersonate: the "user token" of a launch.
    const platform::DesktopSession& UserToken() const { return m_session; }

private:
    void Message(const std::string& text);
    bool FindUserToken();

    MessageCallback m_callback;
    platform::DesktopSession m_session;
    bool m_haveToken = false;
    bool m_impersonating = false;
    std::string m_accountName;
};

} // namespace horalis
