// SPDX-License-Identifier: MIT
#include "base/utc_time.h"

#include <ctime>

#include "base/output.h"

namespace korvel {

// Formats a time point as UTC text with milliseconds.
std::string utcTimeText(std::chrono::system_clock::time_point at) {
    const auto sinceEpoch = at.time_since_epoch();
    // Rounds down, not towards zero, so the milliseconds stay within 0 to 999 before 1970 too: -1
    // ms becomes second -1 plus 999 ms.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds);
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return formatMessage("%s.%03dZ", text, static_cast<int>(millis.count()));
}

}  // namespace korvel
