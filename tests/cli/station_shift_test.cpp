// SPDX-License-Identifier: MIT
#include "cli/station_shift.h"

#include <gtest/gtest.h>

namespace korvel::cli {
namespace {

TEST(ShiftCounts, LineUnderTheSlots) {
    ShiftCounts counts;
    // Before the first unit there is nothing to divide by.
    EXPECT_EQ(shiftLine(counts, 600), "passed 0, failed 0");
    EXPECT_FALSE(counts.unitsPerHour(600));

    for (int i = 0; i < 12; ++i) counts.add(true, 90);
    counts.add(false, 30);
    // 13 units in 19.5 minutes: 40 an hour; (12 * 90 + 30) / 13 s a unit.
    EXPECT_EQ(shiftLine(counts, 1170),
              "passed 12, failed 1, yield 92 %, 40 units/h, 1 min 25 s a unit");
    // A station that has only just started gives no rate.
    EXPECT_FALSE(counts.unitsPerHour(0));
}

}  // namespace
}  // namespace korvel::cli
