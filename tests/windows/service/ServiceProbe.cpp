// A small service for the host's tests: it logs every request it gets, one
// line each, to the file named on its command line, and takes the code 201
// from anyone and 203 from the system or an administrator only, as the agent does.
#include "platform/ServiceHost.h"

#include <windows.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

namespace {

// Starts a service host under the name in argv[1] and logs each event to the file in argv[2]. The
// main thread then waits on a condition variable until onStop sets the shared stop flag, and only
// then calls NotifyStopping and Stop. Append serializes all writers with g_logMutex and reopens
// the file in append mode for every line.
std::mutex g_logMutex;

void Append(const std::string& logFile, const std::string& line) {
    std::lock_guard lock(g_logMutex);
    std::ofstream out(logFile, std::ios::app);
    out << line << "\n";
}

std::string Account() {
    wchar_t name[256];
    DWORD size = 256;
    if (!GetUserNameW(name, &size))
        return "?";
    char text[512];
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, name, -1, text, sizeof text, nullptr, nullptr);
    // Passing -1 converts the terminator too, so text ends in a null; a name longer than 512 UTF-8
    // bytes makes the conversion return 0 and yields "?".
    return length > 0 ? std::string(text) : "?";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string name = argv[1];
    const std::string log = argv[2];
    horalis::platform::PrepareServiceProcess();
    const auto host = horalis::platform::CreateServiceHost();
    std::mutex mutex;
    std::condition_variable changed;
    bool stop = false;
    horalis::platform::IServiceHost::Handlers handlers;
    handlers.onStop = [&] {
        Append(log, "stop");
        std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    };
    handlers.onControl = [&](int code, const horalis::platform::ControlSender& sender) {
        // For example, code 203 from uid 5 is refused: the line ends "uid 5 refused" and false is
        // returned.
        const bool taken = code == 201 || (code == 203 && sender.uid == 0);
        Append(log, "control " + std::to_string(code) + " pid " + std::to_string(sender.pid) +
                        " uid " + std::to_string(sender.uid) + (taken ? " taken" : " refused"));
        return taken;
    };
    handlers.onReload = [&] { Append(log, "reload"); };
    std::string error;
    if (!host->Start(name, handlers, &error)) {
        const bool already = host->AlreadyRunning();
        Append(log, (already ? "already running: " : "failed: ") + error);
        host->Stop();
        // Exit codes are 3 when the service already runs, 1 for other start failures, 2 for
        // missing arguments and 0 after a normal stop.
        return already ? 3 : 1;
    }
    Append(log, "started pid " + std::to_string(GetCurrentProcessId()) + " account " + Account());
    host->NotifyReady("ready");
    Append(log, "ready");
    {
        std::unique_lock lock(mutex);
        // The predicate also catches a stop that arrived before the wait began.
        changed.wait(lock, [&] { return stop; });
    }
    host->NotifyStopping();
    host->Stop();
    Append(log, "stopped");
    return 0;
}
