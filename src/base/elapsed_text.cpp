// SPDX-License-Identifier: MIT
#include "base/elapsed_text.h"

#include "base/output.h"

namespace korvel {

// Turns a time span into short text: 65.9 seconds are cut to 65 and give "1 min 05 s", and a
// negative span counts as "0 s".
std::string elapsedText(std::chrono::steady_clock::duration elapsed) {
    const long long seconds =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    if (seconds < 60) return formatMessage("%lld s", seconds);
    return formatMessage("%lld min %02lld s", seconds / 60, seconds % 60);
}

std::string elapsedText(double seconds) {
    // Goes through the clock's duration so both forms round alike.
    return elapsedText(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds)));
}

}  // namespace korvel
