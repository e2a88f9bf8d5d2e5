// SPDX-License-Identifier: MIT
// An unattended station's worst moments: the cable pulled in the middle of a
// download, Ctrl-C while the tool waits on the receiver, and files in the
// working and settings directories that are not what they seem. Each run ends
// at once with its report and leaves the receiver and the user's files as
// they should be.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "base/ini_file.h"
#include "sim/flash_report.h"
#include "sim/sample_firmware.h"
#include "sim/simulator.h"
#include "support/cli_process.h"
#include "support/download_scenario.h"
#include "support/temp_dir.h"
#include "support/tiny_file_system.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kvsim::SimOptions;

// The tool must end within a second of the event; the bound leaves room for
// a loaded machine and still lies far below any watchdog allowance.
constexpr auto kPromptEnd = 5s;
// Batch mode with Timeoutfactor 10: the watchdog would need 30 s and more,
// so whatever ends a row sooner is the behaviour under test.
const std::vector<std::string> kBatchPatient{"0", "0", "0", "9"};

std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// Under 2 % of the time the run took, beside what reading the firmware and
// starting up take: a second allows for the sanitizer builds, and a run that
// spun for its seconds on the line would still use far more.
void expectNoSpin(const CliProcess::Result& result, Clock::duration took) {
    const double wall = std::chrono::duration<double>(took).count();
    EXPECT_LT(result.cpuSeconds, 0.02 * wall + 1.0) << "wall " << wall << " s";
}

class Station : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kvsim::writeSampleFirmware((dir_ / "fw.s3").string()));
        image_ = kvsim::makeSampleFirmware();
    }

    // The receiver with the sample production block, on dir/tty.
    std::unique_ptr<kvsim::Simulator> receiver(const std::function<void(SimOptions&)>& setUp) {
        SimOptions options = receiverInService(dir_ / "tty");
        if (setUp) setUp(options);
        auto sim = std::make_unique<kvsim::Simulator>(options);
        sim->start();
        return sim;
    }

    std::string output() const { return readFile(dir_ / "cli.out"); }
    bool imageWritten(const kvsim::Simulator& sim) const {
        return kvsim::describeFlash(sim.flash(), std::span<const uint8_t>(image_)).ok;
    }

    TempDir tmp_;
    const fs::path dir_ = tmp_.path();
    std::vector<uint8_t> image_;
};

// The line drops at a stage of the download. The run ends as a watchdog
// expiry would, but at once: status 3, one line that names the device and
// the error, and nothing more for the receiver.
struct Loss {
    const char* name;
    std::function<void(SimOptions&)> receiver;
    std::vector<std::string> arguments;
    bool flashTouched;  // programming had begun when the line went
};

void PrintTo(const Loss& loss, std::ostream* out) {
    *out << loss.name;
}

// The receiver works at the pace of a real line and flash (the faster rate
// after the loader's start), so the tool spends its time waiting, as at a
// station.
const std::vector<std::string> kBatchPatientFast{"0", "0", "1", "9"};

const Loss kLosses[] = {
    {"AtTheMonitorProbe", [](SimOptions& o) { o.hangupAfter = {"Hg0"}; }, kBatchPatientFast, false},
    {"DuringTheLoaderUpload", [](SimOptions& o) { o.hangupAfter = {"M*@3"}; }, kBatchPatientFast,
     false},
    {"InTheSectorScan", [](SimOptions& o) { o.hangupAfter = {"Es@4"}; }, kBatchPatientFast, false},
    // The tool is still writing the block when the line goes.
    {"WhileABlockIsOnTheLine", [](SimOptions& o) { o.hangupAfter = {"Ef@2"}; }, kBatchPatientFast,
     true},
    // The tool waits for the end mark of a program command.
    {"MidProgramming", [](SimOptions& o) { o.hangupAfter = {"Ec@2"}; }, kBatchPatientFast, true},
    // Outside batch mode the same end shows the "Timeout!" box.
    {"MidProgrammingWithAPerson",
     [](SimOptions& o) { o.hangupAfter = {"Ec@2"}; },
     {"0", "0", "1"},
     true},
};

class LostLine : public Station, public ::testing::WithParamInterface<Loss> {};

TEST_P(LostLine, EndsAtOnceAsATimeout) {
    const Loss& loss = GetParam();
    writeSettings(dir_, "[Baudrate]\nFDL=192000\n");
    auto sim = receiver([&](SimOptions& o) {
        o.pace = true;
        loss.receiver(o);
    });
    const std::vector<uint8_t> before = sim->flash();
    std::vector<std::string> arguments{"fw.s3", sim->options().linkPath};
    arguments.insert(arguments.end(), loss.arguments.begin(), loss.arguments.end());

    const auto started = Clock::now();
    CliProcess cli(dir_, arguments);
    ASSERT_TRUE(sim->waitUntil([&] { return sim->hungUp(); }, 60s)) << output();
    const auto lost = Clock::now();
    const CliProcess::Result result = cli.wait(60s);
    const auto ended = Clock::now();
    sim->stop();

    EXPECT_LT(ended - lost, kPromptEnd);
    expectNoSpin(result, ended - started);

    EXPECT_EQ(result.exitCode, 3) << result.out << result.err;
    const std::string lostLine = "Line lost: " + sim->options().linkPath + ": ";
    EXPECT_EQ(count(result.out, lostLine), 1u) << result.out;
    // The error is named, not left blank.
    const std::size_t at = result.out.find(lostLine);
    if (at != std::string::npos) {
        EXPECT_NE(result.out[at + lostLine.size()], '\n') << result.out;
        // The same line says what the flash holds, and no second cause follows.
        const std::string holds = loss.flashTouched
                                      ? "; the flash is partly written; run the download again\n"
                                      : "; nothing was written yet\n";
        EXPECT_EQ(result.out.find(holds, at), result.out.find('\n', at) + 1 - holds.size())
            << result.out;
    }
    EXPECT_EQ(result.out.find("Timeout: "), std::string::npos) << result.out;
    // Standard error gets the same cause once, with what to do.
    EXPECT_EQ(count(result.err, "korvel-dl-cli: " + lostLine), 1u) << result.err;
    EXPECT_NE(result.err.find("; check the cables and the receiver's power\n"), std::string::npos)
        << result.err;
    if (loss.arguments.size() == 4) {
        EXPECT_NE(result.err.find("exit status 0x00000003\n"), std::string::npos) << result.err;
    }
    // Nothing after the loss: no reset sent into the dead line, no success.
    EXPECT_EQ(result.out.find("- Sending Reset"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("  Finished"), std::string::npos) << result.out;

    // The receiver holds what reached it before the line went, no more.
    EXPECT_FALSE(sim->receivedG());
    EXPECT_FALSE(imageWritten(*sim));
    if (loss.flashTouched)
        EXPECT_NE(sim->flash(), before);
    else
        EXPECT_EQ(sim->flash(), before);
}

INSTANTIATE_TEST_SUITE_P(Stages, LostLine, ::testing::ValuesIn(kLosses),
                         [](const auto& row) { return std::string(row.param.name); });

// Ctrl-C while the tool waits on the receiver ends the run within moments,
// wherever the wait is, and the wait before it costs no processor time.
struct Wait {
    const char* name;
    std::function<void(SimOptions&)> receiver;
    std::function<bool(const kvsim::Simulator&, const std::string& out)> reached;
    std::chrono::milliseconds settle;  // how long the tool waits before the stop
};

void PrintTo(const Wait& wait, std::ostream* out) {
    *out << wait.name;
}

const Wait kWaits[] = {
    {"ForASilentMonitor", [](SimOptions& o) { o.silentAfter = {"Hg0"}; },
     [](const kvsim::Simulator& sim, const std::string&) {
         return sim.bytesFromTool().find("$Hg0#") != std::string::npos;
     },
     1500ms},
    // At the line rate a 16 KiB block takes seconds: the tool waits for
    // room in the driver's queue.
    {"ForRoomToWriteABlock", [](SimOptions& o) { o.pace = true; },
     [](const kvsim::Simulator& sim, const std::string&) {
         return sim.bytesFromTool().find("Ef") != std::string::npos;
     },
     1500ms},
    {"InAFailedSelfTestReport", [](SimOptions& o) { o.failSelfTests = {1}; },
     [](const kvsim::Simulator&, const std::string& out) {
         return out.find("PM: ") != std::string::npos;
     },
     1500ms},
};

class StopWhileWaiting : public Station, public ::testing::WithParamInterface<Wait> {};

TEST_P(StopWhileWaiting, EndsWithinMoments) {
    const Wait& wait = GetParam();
    writeSettings(dir_, "");
    auto sim = receiver(wait.receiver);
    std::vector<std::string> arguments{"fw.s3", sim->options().linkPath};
    arguments.insert(arguments.end(), kBatchPatient.begin(), kBatchPatient.end());

    const auto started = Clock::now();
    CliProcess cli(dir_, arguments);
    ASSERT_TRUE(sim->waitUntil([&] { return wait.reached(*sim, output()); }, 120s)) << output();
    // Long enough for a busy wait to show in the processor time.
    std::this_thread::sleep_for(wait.settle);
    cli.signal(SIGINT);
    const auto stopped = Clock::now();
    const CliProcess::Result result = cli.wait(60s);
    const auto ended = Clock::now();
    sim->stop();

    EXPECT_LT(ended - stopped, kPromptEnd);
    EXPECT_EQ(result.exitCode, 130) << result.out << result.err;
    expectNoSpin(result, ended - started);
    EXPECT_FALSE(sim->receivedG());
}

INSTANTIATE_TEST_SUITE_P(Waits, StopWhileWaiting, ::testing::ValuesIn(kWaits),
                         [](const auto& row) { return std::string(row.param.name); });

// A link planted as dllog.txt is refused, said once, and what it points at
// stays as it was; the download itself goes on.
TEST_F(Station, LogFilePlantedAsALinkIsRefused) {
    writeSettings(dir_, "");
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "precious\n";
    fs::create_symlink(victim, dir_ / "dllog.txt");
    auto sim = receiver({});

    CliProcess cli(dir_, {"fw.s3", sim->options().linkPath, "0", "1", "0", "0"});
    const CliProcess::Result result = cli.wait(120s);
    sim->stop();

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(count(result.out, "Not writing the log to dllog.txt: it is a symbolic link\n"), 1u)
        << result.out;
    EXPECT_NE(result.out.find("  Finished"), std::string::npos) << result.out;
    EXPECT_TRUE(imageWritten(*sim));
    EXPECT_EQ(readFile(victim), "precious\n");
    EXPECT_TRUE(fs::is_symlink(dir_ / "dllog.txt"));
    // Refused, Logfile is off for this run and written back so.
    const IniFile settings = IniFile::load(dir_ / "config" / "korvel-dl" / "kv-test.ini");
    EXPECT_EQ(settings.getString("korvel-dl", "Logfile", ""), "0");
}

// The settings file kept elsewhere and linked into place: the write-back
// updates the file the link names and the link stays.
TEST_F(Station, SettingsFileThatIsALinkStaysALink) {
    const fs::path shared = dir_ / "station" / "kv-test.ini";
    fs::create_directories(shared.parent_path());
    std::ofstream(shared) << "; the station's own\n[korvel-dl]\nAudio=1\n";
    const fs::path link = dir_ / "config" / "korvel-dl" / "kv-test.ini";
    fs::create_directories(link.parent_path());
    fs::create_symlink("../../station/kv-test.ini", link);

    CliProcess cli(dir_, {"fw.s3", "/nonexistent/tty", "0", "0", "0", "0"});
    const CliProcess::Result result = cli.wait(60s);

    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
    EXPECT_EQ(result.err.find("not saved"), std::string::npos) << result.err;
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../../station/kv-test.ini");
    const std::string text = readFile(shared);
    const IniFile settings = IniFile::parse(text);
    EXPECT_EQ(settings.getString("korvel-dl", "Port", ""), "/nonexistent/tty");
    EXPECT_EQ(settings.getString("korvel-dl", "Audio", ""), "1");
    EXPECT_EQ(text.rfind("; the station's own\n", 0), 0u) << text;
}

// A write-back the file system refuses keeps the user's file whole and says
// so once, on standard error, after the run's own status.
TEST_F(Station, FailedSettingsWriteBackIsSaidOnce) {
    TinyFileSystem place(dir_ / "config" / "korvel-dl");
    using Fault = TinyFileSystem::Fault;
    if (const std::string why = place.cannot(Fault::ReadOnly); !why.empty()) GTEST_SKIP() << why;
    const std::string before = "[korvel-dl]\nPort=COM2\n";
    std::ofstream(place.path() / "kv-test.ini") << before;
    place.make(Fault::ReadOnly);

    CliProcess cli(dir_, {"fw.s3", "/nonexistent/tty", "0", "0", "0", "0"});
    const CliProcess::Result result = cli.wait(60s);

    EXPECT_EQ(result.exitCode, 4) << result.out << result.err;
    const std::string said = "korvel-dl-cli: The settings were not saved to " +
                             (place.path() / "kv-test.ini").string() + ": ";
    EXPECT_EQ(count(result.err, said), 1u) << result.err;
    EXPECT_NE(result.err.find("exit status 0x00000004\n"), std::string::npos) << result.err;
    EXPECT_EQ(readFile(place.path() / "kv-test.ini"), before);
}

}  // namespace
}  // namespace korvel::test
