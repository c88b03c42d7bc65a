#pragma once

#include "platform/Sessions.h"

#include <functional>
#include <string>
#include <vector>

namespace horalis {

// Starts a program in a user's desktop session under the user's account
// (groups, uid, gid, the session's environment), or as this process when no
// user is given. Messages go to the callback with the prefix "RunAs: ".
class TRunAs {
public:
    using MessageCallback = std::function<void(const std::string&)>;

    explicit TRunAs(MessageCallback callback = {});

    void SetUserToken(const platform::DesktopSession& session);
    // Variables added to the user's environment ("NAME=value"), e.g. the
    // agent's own data root for the program it starts.
    void SetExtraEnvironment(std::vector<std::string> entries) {
        m_extraEnvironment = std::move(entries);
    }

    // Groups (ids) the program gets besides the user's own.
    void SetExtraGroups(std::vector<long> groups) { m_extraGroups = std::move(groups); }

    // The program ends when we do (by any means).
    void SetEndWithParent(bool value) { m_endWithParent = value; }

    // `showWindow` has no meaning here; with `wait` the call returns when
    // the program has ended.
    bool RunProgram(const std::string& path, const std::vector<std::string>& parameters,
                    bool showWindow, bool wait);

    long ProcessID() const { return m_processId; }
    const std::string& ErrorText() const { return m_errorText; }
    int LastError() const { return m_lastError; }

private:
    void Message(const std::string& text);

    MessageCallback m_callback;
    bool m_haveUser = false;
    platform::DesktopSession m_session;
    std::vector<std::string> m_extraEnvironment;
    std::vector<long> m_extraGroups;
    bool m_endWithParent = false;
    long m_processId = 0;
    std::string m_errorText;
    int m_lastError = 0;
};

} // namespace horalis
