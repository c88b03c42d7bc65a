/*
 * Turns the settings gathered by the setters into a platform LaunchSpec and starts the program.
 * With a session set, the spec carries the user's uid, gid, name, session id, extra groups,
 * environment and home as working folder. Without one, it carries this process's whole environment
 * and no user fields. Extra environment entries are appended in both cases. A failure is turned
 * into ErrorText by its kind, and LastError keeps the platform's code.
 */
#include "client/RunAs.h"

#include "platform/Processes.h"

namespace horalis {

TRunAs::TRunAs(MessageCallback callback) : m_callback(std::move(callback)) {}

void TRunAs::Message(const std::string& text) {
    if (m_callback)
        m_callback("RunAs: " + text);
}

void TRunAs::SetUserToken(const platform::DesktopSession& session) {
    m_session = session;
    m_haveUser = true;
}

bool TRunAs::RunProgram(const std::string& path, const std::vector<std::string>& parameters,
                        bool showWindow, bool wait) {
    (void)showWindow;
    // Reset first, so a failed call never reports the pid or error of an earlier run.
    m_processId = 0;
    m_errorText.clear();
    m_lastError = 0;

    platform::LaunchSpec spec;
    spec.program = path;
    spec.arguments = parameters;
    spec.endWithParent = m_endWithParent;
    if (m_haveUser) {
        spec.uid = m_session.uid;
        spec.gid = m_session.gid;
        spec.userName = m_session.userName;
        spec.sessionId = m_session.sessionId;
        // Extra groups are applied only when a user is set.
        spec.extraGroups = m_extraGroups;
        spec.environment = m_session.environment;
        spec.workingFolder = m_session.home;
    } else {
        spec.environment = platform::Processes().OwnEnvironment("");
    }
    spec.environment.insert(spec.environment.end(), m_extraEnvironment.begin(),
                            m_extraEnvironment.end());

    // Used only in messages: the parameters are joined with single spaces and no quoting, e.g.
    // "HoraCli /P --config Protector.INI".
    std::string commandLine = path;
    for (const auto& parameter : parameters)
        commandLine += " " + parameter;
    Message("Starting App");
    if (m_haveUser)
        Message("Starting as user " + m_session.userName + " (" +
                (m_session.sid.empty() ? "uid " + std::to_string(m_session.uid)
                                       : "SID " + m_session.sid) +
                ") in the session on \"" + m_session.display + "\"");
    long pid = 0;
    platform::LaunchError error;
    if (!platform::Processes().Launch(spec, pid, error)) {
        // LastError keeps the platform code for every failure kind, including the kinds whose text
        // does not show it.
        m_lastError = error.code;
        switch (error.kind) {
        case platform::LaunchFailure::NotFound:
            m_errorText = "Command or filename not found: \"" + commandLine + "\"";
            break;
        case platform::LaunchFailure::AccessDenied:
            m_errorText = "Access Denied";
            break;
        default:
            m_errorText = "Starting App failed (" + error.text + ")";
            break;
        }
        Message(m_errorText);
        return false;
    }
    m_processId = pid;
    Message("App Started OK.  ProcessID is: " + std::to_string(pid));
    if (wait) {
        Message("Waiting for App to complete");
        // Blocks until the program has ended. The call still returns true whatever the program's
        // exit status is.
        platform::Processes().WaitForProcess(pid);
    }
    return true;
}

} // namespace horalis
