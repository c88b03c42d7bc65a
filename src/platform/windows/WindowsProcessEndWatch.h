#pragma once

#include "platform/Processes.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace horalis::platform {

// Watches a process through its handle, which is signalled the moment the
// process ends; an event ends the watch. One thread per watch.
class WindowsProcessEndWatch final : public IProcessEndWatch {
public:
    // Null (with the reason) when the process cannot be opened; one that has
    // gone already is reported at once.
    static std::unique_ptr<IProcessEndWatch> Start(long pid, std::function<void()> onEnd,
                                                   std::string* error);

    WindowsProcessEndWatch(void* process, void* stop, std::function<void()> onEnd);
    ~WindowsProcessEndWatch() override;
    WindowsProcessEndWatch(const WindowsProcessEndWatch&) = delete;
    WindowsProcessEndWatch& operator=(const WindowsProcessEndWatch&) = delete;

private:
    void Watch();

    void* m_process;
    void* m_stop;
    std::function<void()> m_onEnd;
    std::thread m_thread;
};

} // namespace horalis::platform
