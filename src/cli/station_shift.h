// SPDX-License-Identifier: MIT
// A shift at a watching station: how many units passed and failed, the
// yield, units an hour and the mean time a unit, as the worker reads them
// under the slots.
#pragma once

#include <optional>
#include <string>

namespace korvel::cli {

struct ShiftCounts {
    int passed = 0;
    int failed = 0;
    double seconds = 0;  // of every download counted

    void add(bool passedNow, double downloadSeconds);
    int units() const { return passed + failed; }
    // Passed of all, 0 to 1; none before the first unit.
    std::optional<double> yield() const;
    std::optional<double> meanSeconds() const;
    // Units an hour over the time the station has run; none before the
    // first unit.
    std::optional<double> unitsPerHour(double stationSeconds) const;
};

// "passed 12, failed 1, yield 92 %, 40 units/h, 1 min 30 s a unit"
std::string shiftLine(const ShiftCounts& counts, double stationSeconds);

}  // namespace korvel::cli
