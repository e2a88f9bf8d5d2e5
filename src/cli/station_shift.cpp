// SPDX-License-Identifier: MIT
#include "cli/station_shift.h"

#include <cmath>

#include "base/elapsed_text.h"
#include "base/output.h"

namespace korvel::cli {

void ShiftCounts::add(bool passedNow, double downloadSeconds) {
    // The conditional yields the counter itself, not a copy, so the increment lands in the member.
    ++(passedNow ? passed : failed);
    // Failed downloads add their time too, which is why meanSeconds divides by units() and not by
    // passed.
    seconds += downloadSeconds;
}

std::optional<double> ShiftCounts::yield() const {
    if (units() == 0) return std::nullopt;
    // The cast keeps the fraction: 12 of 13 gives 0.92, where integer division would give 0.
    return static_cast<double>(passed) / units();
}

std::optional<double> ShiftCounts::meanSeconds() const {
    if (units() == 0) return std::nullopt;
    return seconds / units();
}

std::optional<double> ShiftCounts::unitsPerHour(double stationSeconds) const {
    if (units() == 0 || stationSeconds <= 0) return std::nullopt;
    // For example, 13 units in 1170 seconds make 40 an hour.
    return units() * 3600.0 / stationSeconds;
}

std::string shiftLine(const ShiftCounts& counts, double stationSeconds) {
    // Before the first unit the line ends here, as the three figures below are all empty.
    std::string line = formatMessage("passed %d, failed %d", counts.passed, counts.failed);
    if (const auto yield = counts.yield()) line += formatMessage(", yield %.0f %%", *yield * 100);
    if (const auto rate = counts.unitsPerHour(stationSeconds))
        line += formatMessage(", %.0f units/h", std::round(*rate));
    if (const auto mean = counts.meanSeconds()) line += ", " + elapsedText(*mean) + " a unit";
    return line;
}

}  // namespace korvel::cli
