// SPDX-License-Identifier: MIT
// Several runs at once: nothing of the user's is lost, and receivers are
// flashed side by side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>

#include "base/ini_file.h"
#include "sim/flash_report.h"
#include "sim/sample_firmware.h"
#include "sim/simulator.h"
#include "support/cli_process.h"
#include "support/download_scenario.h"
#include "support/temp_dir.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary directory of its own, which holds the settings, the firmware, the
// log and the receivers' port links, so runs collide with each other only inside one test.
class Concurrency : public ::testing::Test {
  protected:
    // Returns a receiver that is already running and that the caller owns; it has to outlive the
    // run that talks to it. Each index needs to be different within a test, since it forms the
    // link's name: 1 gives tty1.
    std::unique_ptr<kvsim::Simulator> receiver(int index) {
        auto sim = std::make_unique<kvsim::Simulator>(
            receiverInService(dir_ / ("tty" + std::to_string(index))));
        sim->start();
        return sim;
    }

    // Stays declared above dir_, because members are initialised in order of declaration and dir_
    // is copied from this one's path.
    TempDir tmp_;
    const fs::path dir_ = tmp_.path();
};

TEST_F(Concurrency, EightInstancesEndingAtOnceLeaveOneCompleteSettingsFile) {
    // The comment line, the foreign section and Audio are given by none of the runs' arguments, so
    // they survive only if each write-back keeps what it finds in the file.
    writeSettings(dir_, "; stations' notes\n[Mine]\nkeep=this\n[korvel-dl]\nAudio=1\n");
    // The firmware is checked before the port opens: a good one lets the port fail.
    ASSERT_TRUE(kvsim::writeSampleFirmware((dir_ / "fw.s3").string()));
    std::vector<std::unique_ptr<CliProcess>> runs;
    // Each run fails to open its port at once and writes its own values back.
    for (int i = 0; i < 8; ++i) {
        // The port's digit and the two flags all come from i, so the saved file can be traced to
        // one run: run 6 passes tty6, 0 and 1.
        runs.push_back(std::make_unique<CliProcess>(
            dir_,
            std::vector<std::string>{"fw.s3", "/nonexistent/tty" + std::to_string(i),
                                     std::to_string(i % 2), "0", std::to_string(i / 2 % 2), "0"},
            "run" + std::to_string(i)));
    }
    // Adjusting settings without a terminal would be refused where the
    // editor opens; the port fails first.
    for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i]->wait().exitCode, 4);

    const fs::path file = dir_ / "config" / "korvel-dl" / "kv-test.ini";
    const std::string text = readFile(file);
    const IniFile ini = IniFile::parse(text);
    std::smatch m;
    const std::string port = ini.getString("korvel-dl", "Port", "");
    // Which run writes last is open, so any digit from 0 to 7 will do. The match must hold before
    // m[1] is read, as std::stoi throws on an empty capture.
    ASSERT_TRUE(std::regex_match(port, m, std::regex("/nonexistent/tty([0-7])"))) << text;
    const int i = std::stoi(m[1]);
    // The flags must belong to the same run as the port: tty5 calls for 1 here and 0 for
    // Use_56KDL. A mixture such as tty5 with 0 fails.
    EXPECT_EQ(ini.getInt("korvel-dl", "AdjustSettings", -1), i % 2) << text;
    EXPECT_EQ(ini.getInt("korvel-dl", "Use_56KDL", -1), i / 2 % 2) << text;
    EXPECT_EQ(ini.getString("korvel-dl", "Timeoutfactor", ""), "1");
    EXPECT_EQ(ini.getString("korvel-dl", "Audio", ""), "1");
    EXPECT_EQ(ini.getString("Mine", "keep", ""), "this");
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(text.rfind("; stations' notes\n", 0), 0u);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
}

TEST_F(Concurrency, TwoDownloadsFromOneDirectoryAppendToTheLogFile) {
    ASSERT_TRUE(kvsim::writeSampleFirmware((dir_ / "fw.s3").string(), 0x10000));
    writeSettings(dir_, "");
    // The temporary stream closes at the end of this statement, so the line is on disk before
    // either run starts.
    std::ofstream(dir_ / "dllog.txt") << "earlier runs\n";
    auto first = receiver(0);
    auto second = receiver(1);
    CliProcess a(dir_, {"fw.s3", first->options().linkPath, "0", "1", "0", "0"}, "a");
    CliProcess b(dir_, {"fw.s3", second->options().linkPath, "0", "1", "0", "0"}, "b");
    // Both processes are started before the first wait, which lets them overlap; the log is read
    // only once both have ended.
    EXPECT_EQ(a.wait().exitCode, 0);
    EXPECT_EQ(b.wait().exitCode, 0);

    const std::string log = readFile(dir_ / "dllog.txt");
    EXPECT_EQ(log.rfind("earlier runs\n", 0), 0u);
    const auto count = [&](const std::string& piece) {
        std::size_t n = 0;
        for (std::size_t at = log.find(piece); at != std::string::npos;
             at = log.find(piece, at + 1))
            ++n;
        return n;
    };
    // Each piece runs to its line's end, so a line broken up by the other run's output would not
    // be counted. Two means one whole line from each run.
    EXPECT_EQ(count("   Korvel Firmware Download Version 1.4.3\n"), 2u) << log;
    EXPECT_EQ(count("- Writing Flash\n"), 2u) << log;
    EXPECT_EQ(count("  Finished\n"), 2u) << log;
}

TEST_F(Concurrency, FourReceiversFlashedAtOnce) {
    ASSERT_TRUE(kvsim::writeSampleFirmware((dir_ / "fw.s3").string()));
    writeSettings(dir_, "[Baudrate]\nFDL=96000\n");
    // Declared before runs, hence destroyed after it: the receivers outlast the process objects
    // even when a test ends early.
    std::vector<std::unique_ptr<kvsim::Simulator>> receivers;
    std::vector<std::unique_ptr<CliProcess>> runs;
    for (int i = 0; i < 4; ++i) {
        receivers.push_back(receiver(i));
        runs.push_back(std::make_unique<CliProcess>(
            dir_,
            std::vector<std::string>{"fw.s3", receivers.back()->options().linkPath, "0", "0", "1",
                                     "0"},
            "run" + std::to_string(i)));
    }
    const auto image = kvsim::makeSampleFirmware();
    for (int i = 0; i < 4; ++i) {
        // The wait comes first, so that the flash is compared with the image only after that
        // receiver's download has ended.
        const auto result = runs[static_cast<std::size_t>(i)]->wait();
        EXPECT_EQ(result.exitCode, 0) << result.out;
        const auto report = kvsim::describeFlash(receivers[static_cast<std::size_t>(i)]->flash(),
                                                 std::span<const uint8_t>(image));
        EXPECT_TRUE(report.ok) << report.text;
    }
}

}  // namespace
}  // namespace korvel::test
