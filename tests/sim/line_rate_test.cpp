// SPDX-License-Identifier: MIT
// The simulated UART: rate switches by the loader's commands, the tool
// reopening at its own rate inside the window, and garbled bytes both ways
// when the rates disagree.
#include <gtest/gtest.h>

#include "sim/simulator.h"
#include "sim_client.h"

namespace korvel::kvsim {
namespace {

using test::SimClient;

SimOptions loaderOptions() {
    SimOptions options;
    options.startInLoader = true;
    options.reportInterval = std::chrono::milliseconds(10);
    return options;
}

struct SwitchCase {
    char command;
    uint32_t toolRate;  // inside the command's window
};

class RateSwitchTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(RateSwitchTest, ToolReopensAtItsRateAndConfirms) {
    Simulator sim(loaderOptions());
    sim.start();
    SimClient client(sim.devicePath(), 38400);
    client.write(GetParam().command);
    ASSERT_TRUE(sim.waitUntil([&] { return sim.lineRate().nominal != 38400; }));
    client.close();  // as the tool does, with a new open at its own rate
    ASSERT_TRUE(client.open(sim.devicePath(), GetParam().toolRate));
    client.write("0");
    EXPECT_EQ(client.read(1), "%");
    client.write("O");  // the loader state survived the reopen
    EXPECT_EQ(client.read(2), "Y%");
}

INSTANTIATE_TEST_SUITE_P(Windows, RateSwitchTest,
                         ::testing::Values(SwitchCase{'X', 57600}, SwitchCase{'X', 55296},
                                           SwitchCase{'P', 96000}, SwitchCase{'Q', 125000},
                                           SwitchCase{'S', 199680}));

TEST(GarbleTest, InputAtTheWrongRateArrivesAsJunk) {
    Simulator sim(loaderOptions());
    sim.start();
    SimClient client(sim.devicePath(), 38400);
    client.write("P");
    ASSERT_TRUE(sim.waitUntil([&] { return sim.lineRate().nominal == 96000; }));
    client.write("0");  // still at 38400: the receiver now listens at 96000
    ASSERT_TRUE(sim.waitForBytesFromTool(2));
    const std::string received = sim.bytesFromTool();
    EXPECT_GE(static_cast<uint8_t>(received.back()), 0x80);
    EXPECT_EQ(client.drain(std::chrono::milliseconds(100)), "");
    ASSERT_TRUE(client.setRate(97000));
    client.write("0");
    EXPECT_EQ(client.read(1), "%");
}

TEST(GarbleTest, OutputAtTheWrongRateArrivesAsJunk) {
    SimOptions options = loaderOptions();
    options.failSelfTests = {1};
    Simulator sim(options);
    sim.start();
    SimClient client(sim.devicePath(), 38400);
    client.write("1");
    EXPECT_EQ(client.readThrough("\n"), "#Self-test 1 (FLASH) failed\n");
    ASSERT_TRUE(client.setRate(115200));  // the report lines go on at 38400
    client.drain(std::chrono::milliseconds(30));
    const std::string junk = client.read(8);
    ASSERT_EQ(junk.size(), 8u);
    for (const char c : junk) EXPECT_GE(static_cast<uint8_t>(c), 0x80);
}

TEST(GarbleTest, MonitorAtAnotherRateSeesNoPacket) {
    Simulator sim;
    sim.start();
    SimClient client(sim.devicePath(), 57600);
    client.write(test::gdbPacket("?"));
    ASSERT_TRUE(sim.waitForBytesFromTool(5));
    EXPECT_EQ(client.drain(std::chrono::milliseconds(100)), "");
    ASSERT_TRUE(client.setRate(38400));
    EXPECT_EQ(test::gdbExchange(client, "?")->text, "S05");
}

TEST(GarbleTest, No56kIgnoresTheSwitch) {
    SimOptions options = loaderOptions();
    options.no56k = true;
    Simulator sim(options);
    sim.start();
    SimClient client(sim.devicePath(), 38400);
    client.write("X0");
    EXPECT_EQ(client.read(1), "%");
    EXPECT_EQ(sim.lineRate().nominal, 38400u);
}

}  // namespace
}  // namespace korvel::kvsim
