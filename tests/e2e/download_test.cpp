// SPDX-License-Identifier: MIT
// Complete downloads: the real korvel-dl-cli against the simulated receiver
// on a pseudo-terminal, one scenario per row.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "sim/sample_firmware.h"
#include "sim/simulator.h"
#include "support/cli_process.h"
#include "support/download_scenario.h"
#include "support/temp_dir.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;
using kvsim::SimOptions;

// Each row names only the fields that differ from the defaults of Scenario, and runScenario plays
// it against a fresh expectation of log, exit code and flash. In these rows an error status folds
// into the one-byte exit code as its high half times 16 plus its lowest hex digit: 0x00060012
// gives 0x62 and 0x00070002 gives 0x72, while small statuses such as 3 or 4 pass unchanged. A row
// with FlashAfter::Custom brings its own check, because the flash then holds neither the plain
// image nor its old content throughout.
const Scenario kScenarios[] = {
    {.name = "BottomBootAtTheFasterRate",
     .arguments = kBatchFast,
     .exitCode = 0,
     .log = {"- 56K possible", " at 192000 - Flushing", "  Flash: 4Mbit Bottom (AMD)",
             "  St: Feeeeeeeeee", "  Update Counter 8", "  Using PB Clock 96500",
             "  S# 'KV-E2E-0001'", "- Writing Flash", "  RTC frequency: ", "  Finished"},
     .settings = "[Baudrate]\nFDL=192000\n",
     .exitStatus = 0u},
    {.name = "TopBootFromST",
     .receiver = [](SimOptions& o) { o.flashId = 0x002022B9; },
     .arguments = kBatch,
     .exitCode = 0,
     .log = {"  Flash: 4Mbit Top (ST)", "  Finished"}},
    {.name = "SixteenMbitDevice",
     .receiver = [](SimOptions& o) { o.flashId = 0x00012249; },
     .arguments = kBatch,
     .exitCode = 0,
     .log = {"  Flash: 16Mbit Bottom (AMD)", "  Finished"}},
    {.name = "PortThatDoesNotOpen",
     .arguments = kBatch,
     .exitCode = 4,
     .log = {"Can not init Uart /nonexistent/tty at 38400 Baud"},
     .flash = FlashAfter::Untouched,
     .exitStatus = 4u},
    {.name = "FirmwareFileMissing",
     .arguments = kBatch,
     .exitCode = 0x72,
     .log = {"Unable to open", "  Error 0x00070002"},
     .flash = FlashAfter::Untouched,
     .firmwareName = "missing.s3",
     .exitStatus = 0x70002u},
    {.name = "MonitorRefusesTheFirstProbe",
     .receiver = [](SimOptions& o) { o.nak = {"Hc-1"}; },
     .arguments = kBatch,
     .exitCode = 0x31,
     .log = {"  Stub NAK-ed ($Hc-1#", "  Error 0x00030001", "Please contact customer support!"},
     .flash = FlashAfter::Untouched},
    {.name = "ShortProductionBlock",
     .receiver = [](SimOptions& o) { o.shortProdBlock = 63; },
     // The 10 s read outlasts the watchdog's 8 s of Timeoutfactor 1.
     .arguments = {"0", "0", "0", "1"},
     .exitCode = 0x62,
     .log = {"  Error 0x00060012"},
     .flash = FlashAfter::Untouched},
    {.name = "WrongByteAfterTheProductionBlock",
     .receiver = [](SimOptions& o) { o.prodBlockAck = '#'; },
     .arguments = kBatch,
     .exitCode = 0x60,
     .log = {"  ACK 23", "  Error 0x00060000"},
     .flash = FlashAfter::Untouched},
    {.name = "ChecksumMismatchInSectorThree",
     .receiver = [](SimOptions& o) { o.badChecksumSectors = {3}; },
     .arguments = kBatch,
     .exitCode = 0x51,
     .log = {"  CRC error at 0x0a008000, bs=32768", "  Error 0x00050001"},
     .flash = FlashAfter::Custom,
     .check =
         [](const std::vector<uint8_t>& flash) {
             // Sector 3 was programmed, nothing after it was touched.
             EXPECT_NE(flash[0x8000], 0xFF);
             // Sector 3 begins at 0x8000 and is 32768 bytes long, so 0x8000 + 0x8000 = 0x10000 is
             // the first byte of sector 4, where a run that went on after the mismatch would show.
             EXPECT_EQ(flash[0x10000], 0xFF);
         },
     .exitStatus = 0x50001u},
    {.name = "SilentReceiverEndsByTheWatchdog",
     .receiver = [](SimOptions& o) { o.silentAfter = {"g"}; },
     .arguments = kBatch,
     .exitCode = 3,
     .flash = FlashAfter::Untouched,
     .exitStatus = 3u},
    {.name = "UncalibratedRtcStillWritesTheFlash",
     .receiver = [](SimOptions& o) { o.rtcHz = 24000; },
     .arguments = kBatch,
     .exitCode = 2,
     .log = {"  RTC frequency: 2", "  Finished"},
     .exitStatus = 2u},
    {.name = "VersionCheckFindsTheSameBuild",
     .exitCode = 0,
     .log = {" 009 Software version checks!",
             "- 009 version on-board: Feb 26 2002/10:48:06 => 020226-104806",
             "    No need to update", "  Finished"},
     .flash = FlashAfter::Untouched,
     .firmwareName = "020226-104806.s3"},
    {.name = "VersionCheckFindsAnotherBuild",
     .receiver = [](SimOptions& o) { o.buildTime = "10:48:07"; },
     .exitCode = 0,
     .log = {"=> 020226-104807", "- Writing Flash", "  Finished"},
     .firmwareName = "020226-104806.s3"},
    {.name = "KeepUserDataSparesSectorsBeyondTheImage",
     .receiver = [](SimOptions& o) { o.flashIn = "flash.in"; },
     .arguments = kBatch,
     .exitCode = 0,
     .log = {"  St: FFFFFFFFFFF", "- Preparing Flash", "  Sector 07 data kept!",
             "  Sector 09 data kept!", "  Finished"},
     .flash = FlashAfter::Custom,
     .settings = "[korvel-dl]\nKeepUserdata=1\n",
     .firmwareSize = 0x40000,
     .prepare = [](const fs::path& dir) { writeBinary(dir / "flash.in", filled(0x55)); },
     .check =
         [](const std::vector<uint8_t>& flash) {
             // The image is 0x40000 bytes long, so this is the first byte beyond it and the start
             // of sector 7. It must still hold the 0x55 from flash.in.
             EXPECT_EQ(flash[0x40000], 0x55);
             // The last byte before the reserved sector at 0x70000. Together with the check above
             // it covers both ends of the kept range, sectors 7 to 9.
             EXPECT_EQ(flash[0x6FFFF], 0x55);
             EXPECT_EQ(flash[0x70000], 0xFF);  // the reserved sector was prepared
         }},
    // Skipping unchanged sectors defers the reserved sector's erase to the
    // comparison, which still clears it when it lies beyond the image.
    {.name = "SkipUnchangedStillClearsTheReservedSector",
     .receiver = [](SimOptions& o) { o.flashIn = "flash.in"; },
     .arguments = kBatch,
     .exitCode = 0,
     .log = {"- Preparing Flash", "  Sector 10 is erased only if it differs",
             "  Sector 07 data kept!", "  Finished"},
     .flash = FlashAfter::Custom,
     .settings = "[korvel-dl]\nKeepUserdata=1\nSkipUnchanged=1\n",
     .firmwareSize = 0x40000,
     .prepare = [](const fs::path& dir) { writeBinary(dir / "flash.in", filled(0x55)); },
     .check =
         [](const std::vector<uint8_t>& flash) {
             // The kept range must end exactly here: an erase that began one sector too early
             // would turn this byte into 0xFF.
             EXPECT_EQ(flash[0x6FFFF], 0x55);
             // Sector 10 runs from 0x70000 to 0x7FFFF. Its first and last bytes are both checked,
             // since flash.in filled it with 0x55 and only an erase can bring back 0xFF.
             EXPECT_EQ(flash[0x70000], 0xFF);
             EXPECT_EQ(flash[0x7FFFF], 0xFF);
         }},
    {.name = "WithoutKeepUserDataSectorsBeyondTheImageAreErased",
     .receiver = [](SimOptions& o) { o.flashIn = "flash.in"; },
     .arguments = kBatch,
     .exitCode = 0,
     .log = {"  Finished"},
     .flash = FlashAfter::Custom,
     .firmwareSize = 0x40000,
     .prepare = [](const fs::path& dir) { writeBinary(dir / "flash.in", filled(0x55)); },
     .check =
         [](const std::vector<uint8_t>& flash) {
             // The same 0x55 filling as in the rows above, but no KeepUserdata setting, so the
             // first byte past the image must be blank again.
             EXPECT_EQ(flash[0x40000], 0xFF);
             // The last byte of the device, which shows that the erase went on to the end and did
             // not stop after the sector next to the image.
             EXPECT_EQ(flash[0x7FFFF], 0xFF);
         }},
    {.name = "ReservedSectorIsTheHighestBlankOne",
     .receiver = [](SimOptions& o) { o.flashIn = "flash.in"; },
     .arguments = kBatch,
     .exitCode = 0,
     .log = {"  St: FFFFFFFFeee"},
     .prepare =
         [](const fs::path& dir) {
             // Start with every sector in use, so that the blank ones are exactly those cleared
             // below.
             std::vector<uint8_t> flash = filled(0x55);
             // Offset 0x50000 is the start of sector 8, which leaves sectors 8, 9 and 10 blank.
             // The expected scan line therefore has eight F for sectors 0 to 7 and three e for the
             // rest.
             std::fill(flash.begin() + 0x50000, flash.end(), 0xFF);
             // The name must match the flashIn that this row's receiver hook sets.
             writeBinary(dir / "flash.in", flash);
         }},
    {.name = "NewerAbsFileWithoutATerminalIsNotTakenAsSuccess",
     .arguments = kBatch,
     .exitCode = 6,
     .log = {},
     .flash = FlashAfter::Untouched,
     .prepare =
         [](const fs::path& dir) {
             // The temporary stream closes at the end of this statement. That has to happen before
             // the time is set below, because a later write would replace the timestamp.
             std::ofstream(dir / "fw.abs") << "newer";
             // The time is set a full hour past that of fw.s3. Two files made moments apart could
             // carry the same time on a coarse file system, and the order would then be left to
             // chance.
             fs::last_write_time(dir / "fw.abs",
                                 fs::last_write_time(dir / "fw.s3") + std::chrono::hours(1));
         }},
};

// Adds nothing to the parameterised base; it gives the rows a suite name of their own.
class Download : public ::testing::TestWithParam<Scenario> {};

TEST_P(Download, Scenario) {
    runScenario(GetParam());
}

// The row's name becomes the end of the test name, as in EndToEnd/Download.Scenario/TopBootFromST.
// Names must therefore be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EndToEnd, Download, ::testing::ValuesIn(kScenarios),
                         [](const auto& row) { return std::string(row.param.name); });

// Stop in the middle of programming: the tool returns at once, the port is
// closed and nothing more reaches the receiver.
TEST(DownloadStop, CtrlCInTheMiddleOfProgramming) {
    // Declared first so that it is destroyed last, after the process and the simulator that use
    // files in it.
    TempDir tmp;
    const fs::path& dir = tmp.path();
    ASSERT_TRUE(kvsim::writeSampleFirmware((dir / "fw.s3").string()));
    // Logfile=1 is what the check of dllog.txt at the end relies on.
    writeSettings(dir, "[korvel-dl]\nLogfile=1\n");
    SimOptions options;
    options.linkPath = (dir / "tty").string();
    options.pace = true;  // programming takes long enough to be interrupted
    kvsim::Simulator sim(options);
    // The receiver has to be running before the tool is started, since the tool opens the link at
    // once.
    sim.start();

    CliProcess cli(dir, {"fw.s3", options.linkPath, "0", "1", "1"});
    // "Ec" among the received bytes shows that a program command has arrived. Without this wait
    // the signal could land in an earlier stage and the test would prove nothing about
    // programming.
    ASSERT_TRUE(sim.waitUntil([&] { return sim.bytesFromTool().find("Ec") != std::string::npos; },
                              std::chrono::seconds(60)));
    cli.signal(SIGINT);
    const CliProcess::Result result = cli.wait(std::chrono::seconds(20));
    // 130 is the shell's convention for an end by signal: 128 plus 2 for SIGINT.
    EXPECT_EQ(result.exitCode, 130) << result.out << result.err;
    // Bytes sent just before the close may still be on their way, so the snapshot below is taken
    // only once the line is seen closed.
    ASSERT_TRUE(sim.waitUntil([&] { return !sim.lineOpen(); }, std::chrono::seconds(5)));
    const std::string received = sim.bytesFromTool();
    // The pause gives a late byte time to arrive; comparing at once would pass even if something
    // were still sending.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim.bytesFromTool(), received);
    EXPECT_FALSE(sim.receivedG());
    EXPECT_EQ(sim.resets(), 0);
    // The stop must still reach the log file, as a whole line with its newline.
    EXPECT_NE(test::readFile(dir / "dllog.txt").find("Interrupted by user\n"), std::string::npos);
    sim.stop();
}

}  // namespace
}  // namespace korvel::test
