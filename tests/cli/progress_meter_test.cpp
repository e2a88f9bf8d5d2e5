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
    DownloadFacts facts;
    ProgressMeter meter{facts};
    const Clock::time_point t0 = Clock::time_point{} + 100s;
};

TEST_F(ProgressMeterTest, PositionWithinTheRangeBeforeProgramming) {
    meter.start(t0);
    meter.setRange(0, 200, t0);
    for (const auto& [position, percent] : {std::pair{0, 0}, {50, 25}, {200, 100}, {300, 100}}) {
        meter.setPosition(position);
        EXPECT_EQ(meter.percent(), percent) << position;
    }
    meter.setRange(0, 0, t0);  // an empty range divides by one
    meter.setPosition(1);
    EXPECT_EQ(meter.percent(), 100);
    EXPECT_FALSE(meter.programming());
    EXPECT_EQ(meter.rate(t0 + 10s), std::nullopt);
}

TEST_F(ProgressMeterTest, BytesOnceProgrammingHasBegun) {
    meter.start(t0);
    meter.setStatus("Testing Receiver", t0);
    facts.bytesToWrite = 4000;
    meter.setStatus("Sector 1/11: Transfer   0% done", t0 + 2s);  // programming starts here
    EXPECT_TRUE(meter.programming());
    EXPECT_EQ(meter.rate(t0 + 2s), std::nullopt);  // nothing written yet
    facts.bytesWritten = 1000;
    meter.setPosition(3);  // the position no longer counts
    EXPECT_EQ(meter.percent(), 25);
    EXPECT_DOUBLE_EQ(*meter.rate(t0 + 4s), 500.0);
    EXPECT_EQ(*meter.timeLeft(t0 + 4s), Clock::duration(6s));
    facts.bytesWritten = 5000;  // more than announced is still all
    EXPECT_EQ(meter.percent(), 100);
    EXPECT_EQ(*meter.timeLeft(t0 + 4s), Clock::duration(0s));
    meter.setStatus("Finished", t0 + 5s);
    EXPECT_FALSE(meter.programming());
}

TEST_F(ProgressMeterTest, TheFirstEndCountsAndAStartForgetsIt) {
    meter.start(t0);
    EXPECT_TRUE(meter.started());
    meter.end(t0 + 30s);
    meter.end(t0 + 40s);
    EXPECT_EQ(meter.duration(), Clock::duration(30s));
    facts.bytesToWrite = 100;
    meter.start(t0 + 50s);
    meter.setRange(0, 10, t0 + 51s);  // programming's start of the new run
    facts.bytesWritten = 100;
    meter.end(t0 + 61s);
    EXPECT_EQ(meter.duration(), Clock::duration(11s));
    EXPECT_DOUBLE_EQ(*meter.rate(meter.endedAt()), 10.0);
}

}  // namespace
}  // namespace korvel::cli
