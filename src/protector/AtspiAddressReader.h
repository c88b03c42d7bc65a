#pragma once

#include "platform/Accessibility.h"
#include "protector/AddressReader.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace horalis {

// Whether an accessible frame's name belongs to a window's title: the same
// text, or with a note in brackets after it (Chromium names an incognito
// window's frame "<title> (Incognito)").
bool FrameOf(const std::string& name, const std::string& title);

// `processes` (application connection -> its process) made to hold just
// `applications`: a connection keeps its process, so only new ones are asked;
// one that does not answer is left out until it does.
void UpdateApplicationProcesses(platform::IAccessibility& accessibility,
                                const std::vector<platform::AccessibleObject>& applications,
                                std::map<std::string, long>& processes);

// The live way for every browser, when the session has accessibility on:
// the browser's accessible frame for a window (the application with the
// window's process, the frame named like the window) embeds the document
// of its active tab, whose attributes carry its address ("URI" in Chromium,
// "DocURL" in Firefox). Only those few objects are asked, never the whole
// tree. With accessibility off it does nothing but look at the session's
// status now and then.
class AtspiAddressReader final : public IAddressReader {
public:
    struct Options {
        // The session bus's address; empty: the one in our environment.
        std::string sessionBus;
        // How long one call may wait for its answer.
        std::chrono::milliseconds timeout{500};
        // The session's status is asked once in this many passes.
        int statusEvery = 6;
    };

    AtspiAddressReader();
    // `accessibility` null: the platform's, with the options' time limit.
    explicit AtspiAddressReader(Options options,
                                std::unique_ptr<platform::IAccessibility> accessibility = nullptr);

    std::string Name() const override { return "accessibility"; }
    void ReadAddresses(std::vector<BrowserWindow>& windows, const Log& verbose) override;

private:
    void CheckStatus(const Log& verbose);
    // Reads the windows of one application; false when it did not answer.
    bool ReadApplication(const platform::AccessibleObject& application,
                         std::vector<BrowserWindow*>& windows, const Log& verbose);
    // The address shown in a frame; "" when it has none (yet).
    std::string FrameAddress(const platform::AccessibleObject& frame, bool& answered,
                             const Log& verbose);

    Options m_options;
    std::unique_ptr<platform::IAccessibility> m_accessibility;
    int m_passes = 0;
    bool m_enabled = false;
    // The process behind each application's connection (connections keep
    // their process).
    std::map<std::string, long> m_processes;
};

} // namespace horalis
