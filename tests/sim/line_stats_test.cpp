// SPDX-License-Identifier: MIT
// The lower bound kvsim reports for a download: line time both ways, the
// flash time the line cannot hide, and the tool's fixed pauses.
#include "sim/line_stats.h"

#include <gtest/gtest.h>

#include "sim/simulator.h"
#include "sim_client.h"

namespace korvel::kvsim {
namespace {

using namespace std::chrono_literals;
using test::SimClient;

TEST(LineStatsTest, BoundSumsLineFlashAndPausesAndHidesErasesBehindTheLine) {
    LineStats stats;
    stats.fixedWait(50ms);
    stats.fromTool(3840, 38400);  // 1 s: 10 bits per byte
    stats.toTool(192, 19200);     // 0.1 s
    stats.startErase(700ms);
    stats.fromTool(1920, 38400);  // 0.5 s of the erase pass behind the line
    stats.awaitErase();           // the other 0.2 s are waited for
    stats.flashBusy(300ms);
    stats.startErase(100ms);
    stats.fromTool(1920, 38400);  // hides this erase entirely
    stats.awaitErase();
    stats.fixedWait(250ms);

    EXPECT_NEAR(stats.lineSecondsFromTool, 2.0, 1e-9);
    EXPECT_NEAR(stats.lineSecondsToTool, 0.1, 1e-9);
    EXPECT_NEAR(stats.flashSeconds, 0.5, 1e-9);
    EXPECT_NEAR(stats.fixedWaitSeconds, 0.3, 1e-9);
    EXPECT_NEAR(stats.modelSeconds, 2.9, 1e-9);
    EXPECT_NE(stats.toJson(3.0, true).find("\"lower_bound_seconds\": 2.900000"), std::string::npos);
}

TEST(LineStatsTest, SimulatorChargesOpenPauseAndAWholeSectorEraseForASmallSector) {
    SimOptions options;
    options.startInLoader = true;
    Simulator sim(options);
    sim.start();
    SimClient client;
    ASSERT_TRUE(client.open(sim.devicePath(), 38400));
    // Data into the 8 KiB boot sector, then an erase of it that nothing hides.
    client.write("Ef");
    client.writeLe32(2);
    client.write("\x12\x34");
    ASSERT_EQ(client.read(1), "%");
    client.write("Ec");
    client.writeLe32(0x0A004000);
    client.writeLe32(2);
    ASSERT_EQ(client.read(1), "%");
    client.write("EE");
    client.writeLe32(0x0A004000);
    ASSERT_EQ(client.read(1), "%");
    client.write("EW");
    ASSERT_EQ(client.read(1), "%");
    const LineStats stats = sim.stats();
    sim.stop();

    EXPECT_NEAR(stats.fixedWaitSeconds, 0.05, 1e-9);
    // 0.7 s for the erase, less the line time of "EW" and "%" (3 bytes at
    // 38400 baud), plus 9 us per programmed byte.
    EXPECT_NEAR(stats.flashSeconds, 0.7 - 30.0 / 38400 + 18e-6, 1e-6);
    EXPECT_NEAR(stats.modelSeconds,
                stats.lineSecondsFromTool + stats.lineSecondsToTool + stats.flashSeconds + 0.05,
                1e-9);
}

}  // namespace
}  // namespace korvel::kvsim
