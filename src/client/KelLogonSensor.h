#pragma once

#include "client/LoopTimer.h"

#include <asio/any_io_executor.hpp>

#include <functional>
#include <string>

namespace horalis {

// Watches for a user at the PC's screen: while nobody is logged on it looks
// every CheckForLogonInterval ms, while someone is, every
// CheckForLogoffInterval ms, and reports each change once. The "shell test"
// (is a graphical session active?) is given by the owner. Loop thread only.
class TKelLogonSensor {
public:
    static constexpr const char* Version = "1.8";

    TKelLogonSensor(asio::any_io_executor executor, std::function<bool()> shellTest);
    ~TKelLogonSensor();
    TKelLogonSensor(const TKelLogonSensor&) = delete;
    TKelLogonSensor& operator=(const TKelLogonSensor&) = delete;

    int CheckForLogoffInterval() const { return m_checkForLogoffInterval; }
    int CheckForLogonInterval() const { return m_checkForLogonInterval; }
    void SetCheckForLogoffInterval(int value);
    void SetCheckForLogonInterval(int value);

    void Start();
    // Runs the shell test now; the stored status is left alone.
    bool IsLoggedOn();
    // The status last reported.
    bool LoggedOn() const { return m_loggedOn; }
    // Takes `loggedOn` as the status already reported (the owner acted on it
    // itself), so the next check reports only a change from it.
    void AdoptStatus(bool loggedOn);

    std::function<void()> OnLogon;
    std::function<void()> OnLogoff;
    std::function<void(const std::string&)> OnDebug;

private:
    void Trace(const std::string& message);
    bool ShellTest();
    void CheckTimerTimer();
    void ReportStatus(bool loggedOn);

    std::function<bool()> m_shellTest;
    int m_checkForLogoffInterval = 1000;
    int m_checkForLogonInterval = 3000;
    bool m_loggedOn = false;
    LoopTimer m_checkTimer;
};

} // namespace horalis
