// SPDX-License-Identifier: MIT
// The tool's own link code against the simulated receiver: the monitor
// probes, the loader upload with its start-up and rate switch, and one block
// programmed and verified, so both sides agree on every byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/ini_file.h"
#include "download/context.h"
#include "download/receiver_port.h"
#include "link/gdb_remote.h"
#include "link/loader_commands.h"
#include "link/loader_startup.h"
#include "link/port_names.h"
#include "link/tty_line.h"
#include "sim/loader_image.h"
#include "sim/loader_protocol.h"
#include "sim/simulator.h"
#include "support/recording_ui.h"
#include "support/temp_dir.h"

namespace korvel::kvsim {
namespace {

namespace fs = std::filesystem;

// Sets up a Context as the tool would have it, but with a RecordingUi in place of the user and
// with the loader and settings files in a temporary directory. The test runs the link functions in
// the order a download needs them: open the port, probe the monitor, start the loader, then erase,
// send, program and check. Results are judged from both ends, by what the functions return and by
// the simulator's own state.
class ToolLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(writeLoaderFile(dir_ / "flashldr.rec"));
        ctx_.reporter.events = &ui_;
        ctx_.reporter.prompter = &ui_;
        ctx_.options.loaderPath = dir_ / "flashldr.rec";
        ctx_.options.settingsPath = dir_ / "kv-test.ini";
        ctx_.settings.use56kDl = 1;
    }

    korvel::test::TempDir tmp_;
    // Initialised from tmp_, so it must stay declared after it.
    const fs::path dir_ = tmp_.path();
    korvel::test::RecordingUi ui_;
    Context ctx_;
};

TEST_F(ToolLinkTest, ProbesStartsTheLoaderAndProgramsABlock) {
    std::ofstream(ctx_.options.settingsPath) << "[Baudrate]\nFDL=96500\n";
    Simulator sim;
    sim.start();
    ctx_.settings.port.set(sim.devicePath());
    ctx_.session.line =
        readLineSettings(IniFile::load(ctx_.options.settingsPath), sim.devicePath());
    auto port = openReceiverPort(ctx_, ctx_.session.line, 38400);
    ASSERT_TRUE(port->isOpen());
    port->write("+", 1);
    for (const char* probe : {"Hc-1", "qOffsets", "?", "Hg0", "g", "m8000788,2"})
        EXPECT_EQ(SendGDB(ctx_.reporter, *port, probe, nullptr, false), GdbResult::Replied)
            << probe;

    ASSERT_EQ(startLoader(ctx_.reporter, *port, loaderStartOf(ctx_, ctx_.options.loaderPath)), 0)
        << ui_.log();
    // The settings ask for 96500 and the simulator reports a nominal 96000, so both ends have left
    // the 38400 of the start.
    EXPECT_EQ(sim.lineRate().nominal, 96000u);
    EXPECT_NE(ui_.log().find("- Test 3 (GSP) Passed\n"), std::string::npos) << ui_.log();

    std::vector<uint8_t> block(0x4000);
    // The shifted term changes every 512 bytes: index 0 gives 0 and index 512 gives 1, so data
    // displaced by 512 bytes would not compare equal.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 13 + (i >> 9));
    // The erase runs while the block is being sent; waitErase() must come before programming,
    // which needs erased flash.
    startErase(*port, 0x0A000000);
    const uint32_t sent = transferBlock(*port, block);
    waitErase(*port);
    programBlock(*port, 0x0A000000, static_cast<uint32_t>(block.size()));
    EXPECT_EQ(flashChecksum(*port, 0x0A000000, static_cast<uint32_t>(block.size()), kWaitForAll),
              sent);
    EXPECT_EQ(sent, kvsim::blockChecksum(block));  // the receiver's own arithmetic
    EXPECT_EQ(readFlashId(*port, kWaitForAll), kDefaultFlashId);
    port->write("G", 1);
    EXPECT_TRUE(sim.waitUntil([&] { return sim.receivedG(); }));
    const auto flash = sim.flash();
    EXPECT_TRUE(std::equal(block.begin(), block.end(), flash.begin()));
    port->close();
}

}  // namespace
}  // namespace korvel::kvsim
