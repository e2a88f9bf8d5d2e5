// SPDX-License-Identifier: MIT
// One percentage for a whole download: the progress position until the
// worker knows what it will write, then the bytes written; the rate and the
// time left from the start of programming.
#include "cli/progress_meter.h"

#include <gtest/gtest.h>

namespace korvel::cli {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressMeter::Clock;

class ProgressMeterTest : public ::testing::Test {
  protected:
    // A step of the download before programming, at position of low..high.
    static Progress step(int low, int high, int position) {
        Progress p;
        p.phase = Progress::Phase::Reading;
        p.low = low;
        p.high = high;
        p.position = position;
        return p;
    }
    // Programming, with done of total bytes sent.
    static Progress writing(uint64_t done, uint64_t total,
                            Progress::Phase phase = Progress::Phase::Transferring) {
        Progress p;
        p.phase = phase;
        p.high = 11;
        p.position = 3;
        p.sectors = 11;
        p.bytesDone = done;
        p.bytesTotal = total;
        return p;
    }

    ProgressMeter meter;
    const Clock::time_point t0 = Clock::time_point{} + 100s;
};

TEST_F(ProgressMeterTest, PositionWithinTheRangeBeforeProgramming) {
    meter.start(t0);
    for (const auto& [position, percent] : {std::pair{0, 0}, {50, 25}, {200, 100}, {300, 100}}) {
        meter.update(step(0, 200, position), t0);
        EXPECT_EQ(meter.percent(), percent) << position;
    }
    meter.update(step(0, 0, 1), t0);  // an empty range divides by one
    EXPECT_EQ(meter.percent(), 100);
    EXPECT_FALSE(meter.programming());
    EXPECT_EQ(meter.rate(t0 + 10s), std::nullopt);
}

TEST_F(ProgressMeterTest, BytesOnceProgrammingHasBegun) {
    meter.start(t0);
    meter.update(step(0, 10, 5), t0);
    meter.update(writing(0, 4000), t0 + 2s);  // programming starts here
    EXPECT_TRUE(meter.programming());
    EXPECT_EQ(meter.rate(t0 + 2s), std::nullopt);  // nothing written yet
    meter.update(writing(1000, 4000, Progress::Phase::Verifying), t0 + 3s);
    EXPECT_TRUE(meter.programming());
    EXPECT_EQ(meter.percent(), 25);  // the position no longer counts
    EXPECT_DOUBLE_EQ(*meter.rate(t0 + 4s), 500.0);
    EXPECT_EQ(*meter.timeLeft(t0 + 4s), Clock::duration(6s));
    meter.update(writing(5000, 4000), t0 + 4s);  // more than announced is still all
    EXPECT_EQ(meter.percent(), 100);
    EXPECT_EQ(*meter.timeLeft(t0 + 4s), Clock::duration(0s));
    meter.update(writing(4000, 4000, Progress::Phase::Idle), t0 + 5s);
    EXPECT_FALSE(meter.programming());  // the RTC check and the reset that follow
}

TEST_F(ProgressMeterTest, AStartForgetsTheLastRun) {
    meter.start(t0);
    EXPECT_TRUE(meter.started());
    meter.update(writing(50, 100), t0 + 45s);
    meter.start(t0 + 50s);
    EXPECT_EQ(meter.percent(), 0);
    meter.update(writing(0, 100), t0 + 51s);  // programming's start of the new run
    meter.update(writing(100, 100), t0 + 61s);
    EXPECT_DOUBLE_EQ(*meter.rate(t0 + 61s), 10.0);
}

}  // namespace
}  // namespace korvel::cli
