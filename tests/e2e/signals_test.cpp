// SPDX-License-Identifier: MIT
// Signals and vanished readers in the middle of a download: a stop names its
// cause, exits with 128 + the signal and says so in the batch status line; a
// reader or terminal that went away costs the output, never the receiver; a
// job-control stop longer than the watchdog does not end the download.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "records/sqlite_store.h"
#include "sim/flash_report.h"
#include "sim/sample_firmware.h"
#include "sim/simulator.h"
#include "support/cli_process.h"
#include "support/download_scenario.h"
#include "support/temp_dir.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFirmwareSize = 0x20000;

// A receiver whose line and flash take real time, at a rate that keeps the
// whole download within seconds.
struct PacedReceiver {
    explicit PacedReceiver(const fs::path& dir) {
        EXPECT_TRUE(kvsim::writeSampleFirmware((dir / "fw.s3").string(), kFirmwareSize));
        writeSettings(dir, "[Baudrate]\nFDL=192000\n");
        options = receiverInService(dir / "tty");
        options.pace = true;
        sim = std::make_unique<kvsim::Simulator>(options);
        sim->start();
        before = sim->flash();
    }
    // Batch mode at the faster rate.
    std::vector<std::string> arguments() const {
        return {"fw.s3", options.linkPath, "0", "0", "1", "0"};
    }
    bool programming() const {
        return sim->waitUntil([&] { return sim->bytesFromTool().find("Ec") != std::string::npos; },
                              std::chrono::seconds(60));
    }
    bool holdsTheFirmware() const {
        const auto image = kvsim::makeSampleFirmware(kFirmwareSize);
        return kvsim::describeFlash(sim->flash(), std::span<const uint8_t>(image)).ok &&
               sim->receivedG();
    }

    kvsim::SimOptions options;
    std::unique_ptr<kvsim::Simulator> sim;
    std::vector<uint8_t> before;
};

struct StopRow {
    const char* name;
    int signalNumber;
    int exitCode;
    const char* statusLine;
    const char* cause;
};

void PrintTo(const StopRow& row, std::ostream* out) {
    *out << row.name;
}

const StopRow kStops[] = {
    {"Interrupt", SIGINT, 130, "exit status 0x00000082\n", "Stopped by user (Ctrl-C) during "},
    {"Terminate", SIGTERM, 143, "exit status 0x0000008F\n", "Stopped by user (SIGTERM) during "},
    {"HangUp", SIGHUP, 129, "exit status 0x00000081\n", "Stopped by user (SIGHUP) during "},
};

class StopSignal : public ::testing::TestWithParam<StopRow> {};

TEST_P(StopSignal, MidProgrammingNeverEndsAsSuccess) {
    const StopRow& row = GetParam();
    const TempDir tmp;
    PacedReceiver receiver(tmp.path());
    CliProcess cli(tmp.path(), receiver.arguments());
    ASSERT_TRUE(receiver.programming());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cli.signal(row.signalNumber);
    const auto sent = Clock::now();
    const CliProcess::Result result = cli.wait(std::chrono::seconds(30));
    // A stop ends within a second, well inside the watchdog.
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5));
    receiver.sim->stop();

    EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
    EXPECT_NE(result.err.find(row.statusLine), std::string::npos) << result.err;
    EXPECT_NE(result.out.find(row.cause), std::string::npos) << result.out;
    EXPECT_FALSE(receiver.sim->receivedG());
    // Either untouched, or the run says it is partly written.
    if (receiver.sim->flash() != receiver.before) {
        EXPECT_NE(result.out.find(": the flash is partly written; run the download again\n"),
                  std::string::npos)
            << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, ::testing::ValuesIn(kStops),
                         [](const auto& row) { return std::string(row.param.name); });

// The window program in batch mode (and stopped from outside while a person
// runs it: logout, shutdown) ends as the terminal program does: the line
// that says how in dllog.txt with the summary after it, a unit record, and
// the exit status (128 + the signal for a stop).
struct WindowEndingRow {
    const char* name;
    int signalNumber;  // 0: the run ends by itself
    bool batch;
    const char* adjust;  // "1": the settings editor, which nobody answers in batch mode
    std::vector<int> badChecksumSectors;
    int exitCode;
    const char* line;    // the line that says how the run ended
    const char* record;  // the start of the record's status text
};

void PrintTo(const WindowEndingRow& row, std::ostream* out) {
    *out << row.name;
}

const WindowEndingRow kWindowEndings[] = {
    {"Success", 0, true, "0", {}, 0, "  Finished", "written"},
    {"ChecksumFailure", 0, true, "0", {3}, 0x51, "  Error 0x00050001", "Error 0x00050001"},
    {"SettingsNotAnswered", 0, true, "1", {}, 6, "Cancelled: nothing written", "nothing written"},
    {"InterruptInBatchMode",
     SIGINT,
     true,
     "0",
     {},
     130,
     "Stopped by user (Ctrl-C) during ",
     "Stopped by user (Ctrl-C) during "},
    {"TerminateInBatchMode",
     SIGTERM,
     true,
     "0",
     {},
     143,
     "Stopped by user (SIGTERM) during ",
     "Stopped by user (SIGTERM) during "},
    {"HangUpInBatchMode",
     SIGHUP,
     true,
     "0",
     {},
     129,
     "Stopped by user (SIGHUP) during ",
     "Stopped by user (SIGHUP) during "},
    {"TerminateAttended",
     SIGTERM,
     false,
     "0",
     {},
     143,
     "Stopped by user (SIGTERM) during ",
     "Stopped by user (SIGTERM) during "},
};

class WindowProgramEnding : public ::testing::TestWithParam<WindowEndingRow> {};

TEST_P(WindowProgramEnding, WritesItsLineTheSummaryAndTheRecord) {
    const WindowEndingRow& row = GetParam();
    if (!fs::exists(fs::path(KORVEL_BIN_DIR) / "korvel-dl"))
        GTEST_SKIP() << "the window program is not part of this build";
    const TempDir tmp;
    PacedReceiver receiver(tmp.path());
    receiver.sim->stop();
    receiver.options.badChecksumSectors = row.badChecksumSectors;
    receiver.sim = std::make_unique<kvsim::Simulator>(receiver.options);
    receiver.sim->start();
    // Auto-started with the log file on; the sixth argument makes it a batch run.
    std::vector<std::string> arguments{"fw.s3", receiver.options.linkPath, row.adjust, "1", "1"};
    if (row.batch) arguments.push_back("0");
    CliProcess window(
        tmp.path(), arguments,
        CliProcess::Setup{.env = {"QT_QPA_PLATFORM=offscreen"}, .program = "korvel-dl"});
    if (row.signalNumber != 0) {
        ASSERT_TRUE(receiver.programming());
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        window.signal(row.signalNumber);
    }
    const CliProcess::Result result = window.wait(std::chrono::seconds(120));
    receiver.sim->stop();

    EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
    const std::string log = readFile(tmp.path() / "dllog.txt");
    const std::size_t at = log.rfind(row.line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(row.line), at) << "one such line:\n" << log;
    const std::size_t last = log.rfind("\nTotal time ");
    EXPECT_TRUE(last != std::string::npos && last > at &&
                log.find('\n', last + 1) == log.size() - 1)
        << "the summary is the last line:\n"
        << log;
    EXPECT_EQ(log.find("Finished") != std::string::npos, row.exitCode == 0) << log;
    EXPECT_EQ(receiver.sim->receivedG(), row.exitCode == 0);

    std::string error;
    const auto store = SqliteStore::open(tmp.path() / "data" / "korvel-dl" / "units.sqlite", error);
    ASSERT_TRUE(store) << error;
    const auto records = store->history({.serialNumber = {}, .limit = 0});
    ASSERT_TRUE(records && records->size() == 1u) << store->lastError();
    EXPECT_EQ(records->front().statusText.rfind(row.record, 0), 0u) << records->front().statusText;
    EXPECT_EQ(records->front().exitStatus, row.exitCode);
    EXPECT_EQ(records->front().program, "korvel-dl");
}

INSTANTIATE_TEST_SUITE_P(Batch, WindowProgramEnding, ::testing::ValuesIn(kWindowEndings),
                         [](const auto& row) { return std::string(row.param.name); });

// The reader of standard output goes away mid-download (| head, | sed q, a
// closed terminal): the rest of the output is dropped and the download goes
// on to its end, without a busy loop.
struct GoneRow {
    const char* name;
    CliProcess::Output output;
};

void PrintTo(const GoneRow& row, std::ostream* out) {
    *out << row.name;
}

const GoneRow kGone[] = {
    {"ClosedPipe", CliProcess::Output::Pipe},
    {"ClosedTerminal", CliProcess::Output::Terminal},
};

class ReaderGone : public ::testing::TestWithParam<GoneRow> {};

TEST_P(ReaderGone, DownloadGoesOnToItsEnd) {
    const TempDir tmp;
    PacedReceiver receiver(tmp.path());
    const auto started = Clock::now();
    CliProcess cli(tmp.path(), receiver.arguments(), {GetParam().output, {"TERM=xterm"}});
    ASSERT_TRUE(cli.readOutputUntil("- Writing Flash", std::chrono::seconds(60)));
    cli.closeOutput();
    const CliProcess::Result result = cli.wait(std::chrono::seconds(120));
    const double wall = std::chrono::duration<double>(Clock::now() - started).count();
    receiver.sim->stop();

    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("exit status 0x00000000\n"), std::string::npos) << result.err;
    EXPECT_TRUE(receiver.holdsTheFirmware());
    EXPECT_LT(result.cpuSeconds, 0.1 * wall) << "wall " << wall << " s";
}

INSTANTIATE_TEST_SUITE_P(Signals, ReaderGone, ::testing::ValuesIn(kGone),
                         [](const auto& row) { return std::string(row.param.name); });

// Stopped (Ctrl-Z) for longer than the watchdog allows and continued: the
// seconds the process stood still are not owed as ticks, so the download
// goes on instead of timing out at once.
TEST(JobControl, StopLongerThanTheWatchdogThenContinue) {
    const TempDir tmp;
    PacedReceiver receiver(tmp.path());
    CliProcess cli(tmp.path(), receiver.arguments(),
                   CliProcess::Setup{.output = CliProcess::Output::File, .ownProcessGroup = true});
    ASSERT_TRUE(receiver.sim->waitUntil([&] { return !receiver.sim->bytesFromTool().empty(); },
                                        std::chrono::seconds(20)));
    cli.signal(SIGTSTP);
    ASSERT_TRUE(receiver.sim->waitUntil([&] { return cli.stopped(); }, std::chrono::seconds(5)));
    // The watchdog stands at 8 s at most before programming (Timeoutfactor 1).
    std::this_thread::sleep_for(std::chrono::seconds(10));
    cli.signal(SIGCONT);
    const CliProcess::Result result = cli.wait(std::chrono::seconds(120));
    receiver.sim->stop();

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(result.out.find("Timeout"), std::string::npos) << result.out;
    EXPECT_TRUE(receiver.holdsTheFirmware());
}

}  // namespace
}  // namespace korvel::test
