#include "client/ProtectorPlaceholder.h"

#include "client/ClientDebug.h"
#include "client/HoraClient.h"
#include "core/TimeTemplate.h"
#include "platform/ServiceControl.h"

#include <signal.h>

#include <filesystem>

namespace horalis {

int RunProtectorPlaceholder(const std::string& settingsFile) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    // The signals are blocked first so that sigwait receives them instead of their default action
    // ending the process.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    LoadDebugSettings(settingsFile);
    const std::string path = THoraClient::OutputFolder() + "/" + THoraClient::TemplateFileName;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        DebugLog("---> Prot: No template file - closing");
        return 0;
    }
    TTimeTemplate tmpl;
    // A template that fails to load is logged but is not fatal; the process still waits for a
    // signal.
    if (!tmpl.LoadFromFile(path))
        DebugLog("---> Prot: The template does not load: " + tmpl.LastError());
    DebugLog("---> Prot: Stand-in Protector running with template \"" + tmpl.TemplateName() +
             "\" revision " + std::to_string(tmpl.Revision()));
    int signal = 0;
    sigwait(&stop, &signal);
    if (signal == SIGHUP) {
        // The session ends: the agent must not restart us at once.
        DebugLog("---> Prot: System Logoff / Restart Query Request Trapped");
        DebugLog("---> Prot: Communicating with Client Service");
        SendServiceControl("", THoraClient::ServiceName, platform::ControlSessionEnding);
        return 0;
    }
    DebugLog("---> Prot: Stop signal " + std::to_string(signal) + " received - closing");
    return 0;
}

} // namespace horalis
