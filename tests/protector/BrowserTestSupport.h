#pragma once

#include "protector/ProtectorTestSupport.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>

namespace horalis::test {

// A small HTTP server on 127.0.0.1 serving fixed pages (path -> HTML) on a
// thread of its own, for the real browsers.
class PageServer {
public:
    explicit PageServer(std::map<std::string, std::string> pages);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::uint16_t Port() const { return m_port; }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// A real mouse click and key press in the middle of a window (XTEST), as a
// user's: pages only ask before they are left after the user touched them.
bool ClickInWindow(const std::string& display, std::uint64_t window);

// A real browser on a virtual display, from its own profile folder, kept
// away from every network but loopback. Stopped by its process group (the
// browser and the helpers it starts) at the end.
class BrowserProcess {
public:
    ~BrowserProcess();
    bool StartChromium(const std::string& display, const std::string& folder,
                       const std::string& url, std::string* error);
    // `extraPrefs`: more user.js lines.
    bool StartFirefox(const std::string& display, const std::string& folder, const std::string& url,
                      std::string* error, const std::string& extraPrefs = "");
    // Another window of the running Chromium showing `url`.
    bool OpenChromiumWindow(const std::string& url);
    BackgroundProcess& Process() { return m_process; }
    void Stop();

private:
    BackgroundProcess m_process;
    std::string m_display;
    std::string m_folder;
    std::vector<std::string> m_environment;
};

} // namespace horalis::test
