/*
 * Each look asks NextBlockWithin for a block beginning within m_ahead and turns its start into a
 * minute of the week. That minute is the key remembered after a shown warning (m_warned) and after
 * a logged failure (m_failureLogged). Both keys stay set until a look finds no block ahead, so one
 * blocked period gets at most one warning and one failure line.
 */
#include "protector/BlockWarning.h"

#include "protector/BlockLookAhead.h"

namespace horalis {

BlockWarning::BlockWarning(std::unique_ptr<platform::IDesktopNotifications> notifications,
                           std::chrono::minutes ahead)
    : m_notifications(std::move(notifications)), m_ahead(ahead) {}

std::string BlockWarning::Summary(std::chrono::minutes start) {
    return "Some web sites will be blocked at " + ClockText(start);
}

std::string BlockWarning::Body(std::chrono::minutes start) {
    return "From " + ClockText(start) +
           " browser windows that show sites blocked for you will be closed, so finish up "
           "there in time.";
}

void BlockWarning::Check(const TTimeTemplate& timeTemplate, const platform::LocalMoment& moment,
                         const Log& log, const Log& verbose) {
    const auto block = NextBlockWithin(timeTemplate, moment.weekday, moment.timeOfDay, m_ahead);
    if (!block || !m_notifications) {
        // Blocked now, or nothing ahead: the next block is a new period.
        m_warned.reset();
        m_failureLogged.reset();
        return;
    }
    // Keying on the minute of the week keeps the same time on different days apart: weekday 2 at
    // 08:30 gives 2*1440 + 510 = 3390.
    const int start = block->weekday * 24 * 60 + static_cast<int>(block->timeOfDay.count());
    if (m_warned == start)
        return;
    const auto summary = Summary(block->timeOfDay);
    std::string error;
    // On failure m_warned stays as it was, so the next look with the same block tries the
    // notification again.
    if (m_notifications->Notify(summary, Body(block->timeOfDay), &error)) {
        m_warned = start;
        if (log)
            log("Warned the user: " + summary);
        return;
    }
    // The failure key is set even without a verbose log, so a later failure for the same block
    // stays silent.
    if (m_failureLogged != start && verbose)
        verbose("No warning shown: " + error);
    m_failureLogged = start;
}

} // namespace horalis
