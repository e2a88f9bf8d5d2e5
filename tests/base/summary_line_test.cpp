// SPDX-License-Identifier: MIT
#include "base/summary_line.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Checks the closing line of a run and the average rate shown in it. The rate comes in as bytes
// per second and is shown in units of 1000 with one decimal, so 11664.5 reads 11.7 kB/s. Without a
// rate, or with no sector skipped, that part is left out.
TEST(SummaryLine, SaysTimeBytesRateAndSectors) {
    struct Case {
        uint64_t bytes;
        uint32_t written, skipped;
        std::optional<double> rate;
        const char* want;
    };
    const Case cases[] = {
        {524288, 11, 0, 11664.5,
         "Total time 1 min 05 s, 524288 bytes sent at 11.7 kB/s on average, 11 sectors written"},
        {65536, 1, 10, 4000.0,
         "Total time 1 min 05 s, 65536 bytes sent at 4.0 kB/s on average, 1 sector written, 10 "
         "skipped as unchanged"},
        {0, 0, 0, std::nullopt, "Total time 1 min 05 s, 0 bytes sent, 0 sectors written"},
    };
    for (const Case& c : cases) {
        Progress p;
        p.bytesDone = c.bytes;
        p.sectorsWritten = c.written;
        p.sectorsSkipped = c.skipped;
        EXPECT_EQ(summaryLine(p, 65s, c.rate), c.want);
    }
}

TEST(SummaryLine, RateOnlyOnceBytesWentAfterWritingBegan) {
    const Clock::time_point t0 = Clock::now();
    EXPECT_DOUBLE_EQ(*averageRate(1000, t0, t0 + 2s), 500.0);
    // No bytes, no start or no time passed gives no rate at all, rather than 0 or a division by
    // zero.
    EXPECT_EQ(averageRate(0, t0, t0 + 2s), std::nullopt);
    EXPECT_EQ(averageRate(1000, Clock::time_point{}, t0), std::nullopt);  // never began
    EXPECT_EQ(averageRate(1000, t0, t0), std::nullopt);
}

}  // namespace
}  // namespace korvel
