#pragma once

#include "core/TimeTemplate.h"
#include "platform/DesktopNotifications.h"
#include "platform/SystemClock.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace horalis {

// Tells the desktop's user why a browser window just closed and, for a
// liberal template, when the site may be visited again, so the window does
// not simply vanish. One notification per site a minute at most: a page
// opened again and again is not announced each time. Used by the checker's
// thread.
class BlockNotice {
public:
    using Log = std::function<void(const std::string&)>;
    using Clock = std::chrono::steady_clock;

    explicit BlockNotice(std::unique_ptr<platform::IDesktopNotifications> notifications);

    // A window showing `site` (a host, or a title when its address is not
    // known) was closed at `moment` by `timeTemplate`. `log` takes the line of
    // a notification shown, `verbose` why one could not be.
    void Closed(const std::string& site, const TTimeTemplate& timeTemplate,
                const platform::LocalMoment& moment, Clock::time_point now, const Log& log,
                const Log& verbose);

    // The host of an address ("example.com" of "https://user@example.com:8080/a?b");
    // "" when it names none.
    static std::string HostOf(std::string_view address);
    // The text shown for `site`.
    static std::string Text(const std::string& site, const TTimeTemplate& timeTemplate,
                            const platform::LocalMoment& moment);

    // When a liberal template allows browsing again after `moment`: the
    // weekday and time of day the next allowed segment begins, within a week.
    struct Moment {
        int weekday = 0;
        std::chrono::minutes timeOfDay{0};
    };
    static std::optional<Moment> AllowedAgain(const TTimeTemplate& timeTemplate,
                                              const platform::LocalMoment& moment);

private:
    std::unique_ptr<platform::IDesktopNotifications> m_notifications;
    // When each site was last announced; entries older than the quiet time
    // are dropped.
    std::map<std::string, Clock::time_point> m_told;
};

} // namespace horalis
