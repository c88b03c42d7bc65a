/*
 * Polls an owner-given shell test on one repeating loop timer and turns changes in its answer into
 * OnLogon and OnLogoff calls. The interval follows the stored status: the logoff interval while
 * logged on, the logon interval while not. Nothing runs until Start enables the timer.
 */
#include "client/KelLogonSensor.h"

namespace horalis {

TKelLogonSensor::TKelLogonSensor(asio::any_io_executor executor, std::function<bool()> shellTest)
    : m_shellTest(std::move(shellTest)),
      m_checkTimer(std::move(executor), std::chrono::milliseconds(m_checkForLogonInterval)) {
    m_checkTimer.OnTimer = [this] { CheckTimerTimer(); };
}

TKelLogonSensor::~TKelLogonSensor() {
    Trace("Destroying sensor");
    m_checkTimer.SetEnabled(false);
}

void TKelLogonSensor::Trace(const std::string& message) {
    if (OnDebug)
        OnDebug("LOGONSENSOR: " + message);
}

// Negative values are ignored. The timer is re-armed only when this interval is the one in use, so
// setting 500 while logged on restarts the count at 500 ms.
void TKelLogonSensor::SetCheckForLogoffInterval(int value) {
    if (value < 0 || value == m_checkForLogoffInterval)
        return;
    m_checkForLogoffInterval = value;
    if (m_loggedOn)
        m_checkTimer.SetInterval(std::chrono::milliseconds(value));
}

void TKelLogonSensor::SetCheckForLogonInterval(int value) {
    if (value < 0 || value == m_checkForLogonInterval)
        return;
    m_checkForLogonInterval = value;
    if (!m_loggedOn)
        m_checkTimer.SetInterval(std::chrono::milliseconds(value));
}

void TKelLogonSensor::Start() {
    m_checkTimer.SetEnabled(true);
}

void TKelLogonSensor::AdoptStatus(bool loggedOn) {
    m_loggedOn = loggedOn;
    m_checkTimer.SetInterval(
        std::chrono::milliseconds(loggedOn ? m_checkForLogoffInterval : m_checkForLogonInterval));
}

bool TKelLogonSensor::ShellTest() {
    Trace("Performing Shell test");
    const bool found = m_shellTest && m_shellTest();
    Trace("Shell Test complete");
    return found;
}

bool TKelLogonSensor::IsLoggedOn() {
    return ShellTest();
}

// Only a change from the stored status is reported, so a user who stays logged on yields one
// OnLogon, not one per tick.
void TKelLogonSensor::CheckTimerTimer() {
    Trace("Starting Logon Check");
    const bool loggedOn = ShellTest();
    Trace(loggedOn ? "Logon check completed: A user is logged on"
                   : "Logon check completed: No logged on user");
    if (loggedOn == m_loggedOn)
        return;
    Trace("Logon status has changed");
    ReportStatus(loggedOn);
    Trace("Reported changed logon status");
}

// Status and interval are switched before the callback, so a handler that calls AdoptStatus or
// changes an interval is not overwritten afterwards.
void TKelLogonSensor::ReportStatus(bool loggedOn) {
    Trace("Setting new logon status");
    m_loggedOn = loggedOn;
    if (loggedOn) {
        Trace("Setting Logoff detector to " + std::to_string(m_checkForLogoffInterval) + " ms");
        m_checkTimer.SetInterval(std::chrono::milliseconds(m_checkForLogoffInterval));
        if (OnLogon)
            OnLogon();
        Trace("OnLogon Call Returned");
    } else {
        Trace("Setting Logon detector to " + std::to_string(m_checkForLogonInterval) + " ms");
        m_checkTimer.SetInterval(std::chrono::milliseconds(m_checkForLogonInterval));
        if (OnLogoff)
            OnLogoff();
        Trace("OnLogoff Call Returned");
    }
}

} // namespace horalis
