// SPDX-License-Identifier: MIT
// Re-flash with --skip-unchanged, and --verify, end to end: korvel-dl-cli
// against the simulated receiver on a pty, on a receiver whose flash went
// through earlier downloads. Each re-flash row names the sectors that must be
// skipped; every other sector is written, and the flash ends holding the new
// image. Each verify row names the sectors that differ; nothing is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/ini_file.h"
#include "settings/param_block.h"
#include "sim/flash_report.h"
#include "sim/sample_firmware.h"
#include "sim/simulator.h"
#include "support/cli_process.h"
#include "support/download_scenario.h"
#include "support/temp_dir.h"

namespace korvel::test {
namespace {

namespace fs = std::filesystem;

// Sector 6 of the 4 Mbit bottom-boot device, 64 KiB.
constexpr std::size_t kSector6 = 0x30000;
constexpr std::size_t kSector6Size = 0x10000;
constexpr uint32_t kOtherBuild = 2;  // seed of another firmware build
constexpr std::size_t kPortAProtocol =
    kvsim::kSampleMarkerOffset + offsetof(ParamBlock, protocolPortA);

// One download on the receiver as the earlier steps left it.
struct Step {
    uint32_t build = 1;                     // the sample firmware's seed
    std::vector<std::string> options = {};  // after FIRMWARE --port TTY --batch
    std::function<void(kvsim::SimOptions&)> faults = {};
    std::string typed = {};  // into the firmware settings editor
    int exitCode = 0;
};

struct Row {
    const char* name;
    std::vector<Step> before;  // how the flash came to be what it holds
    // Changes to the flash between the earlier downloads and the last.
    std::function<void(std::vector<uint8_t>&)> touch = {};
    Step last;  // skipping unchanged sectors, by the option or the key
    std::string skipped;
    int written = 0;  // sectors erased or programmed by the last download
    uint16_t updateCounter = 0;
    // The image the flash must hold afterwards, from the last build's.
    std::function<void(std::vector<uint8_t>&)> edited = {};
    std::string settings = {};  // kv-test.ini
    // Key SkipUnchanged as the settings file holds it after the last run:
    // the option is for one run only, the key stays.
    std::string keyAfter = "0";
};

const Step kSkipping{.options = {"--skip-unchanged"}};
const Step kSameImage{};
const Step kCutErase{.faults = [](kvsim::SimOptions& o) { o.cutErase = 8; }, .exitCode = 3};

const Row kRows[] = {
    // Sector 0 holds the production block, whose update counter moves on.
    // The reserved sector 10 holds image bytes and is compared like the rest.
    {.name = "SameImage",
     .before = {kSameImage},
     .last = kSkipping,
     .skipped = "01 02 03 04 05 06 07 08 09 10",
     .written = 1,
     .updateCounter = 9},
    {.name = "SettingsKeyInsteadOfTheOption",
     .before = {kSameImage},
     .last = {},
     .skipped = "01 02 03 04 05 06 07 08 09 10",
     .written = 1,
     .updateCounter = 9,
     .settings = "[korvel-dl]\nSkipUnchanged=1\n",
     .keyAfter = "1"},
    {.name = "ParameterBlockOnly",
     .before = {kSameImage},
     .last = {.options = {"--adjust", "--skip-unchanged"}, .typed = "1000 1\nok\n"},
     .skipped = "01 02 03 04 05 06 07 08 09 10",
     .written = 1,
     .updateCounter = 9,
     .edited = [](std::vector<uint8_t>& image) { image[kPortAProtocol] = 1; }},
    {.name = "DifferentBuild",
     .before = {{.build = kOtherBuild}},
     .last = kSkipping,
     .skipped = "",
     .written = 11,
     .updateCounter = 9},
    {.name = "PlantedByteInTheMiddleOfSector6",
     .before = {kSameImage},
     .touch = [](std::vector<uint8_t>& flash) { flash[kSector6 + kSector6Size / 2] ^= 0x01; },
     .last = kSkipping,
     .skipped = "01 02 03 04 05 07 08 09 10",
     .written = 2,
     .updateCounter = 9},
    // The power failed during the eighth erase, the one of sector 6 (after
    // the reserved sector's and those of sectors 0 to 5): its first half
    // reads erased. Sectors 0 to 5 were written again, the rest still hold
    // the image, but for the reserved sector 10, which is blank.
    {.name = "EraseOfSector6Interrupted",
     .before = {kSameImage, kCutErase},
     .last = kSkipping,
     .skipped = "01 02 03 04 05 07 08 09",
     .written = 3,
     .updateCounter = 10},
};

struct Downloaded {
    CliProcess::Result result;
    std::vector<uint8_t> flash;
};

// One download on a receiver whose flash holds flash (none: erased, with the
// production block of a receiver in service).
Downloaded download(const fs::path& dir, const Step& step, const std::vector<uint8_t>* flash,
                    const std::string& tag) {
    kvsim::SimOptions options = receiverInService(dir / "tty");
    if (flash != nullptr) {
        options.prodBlock.reset();  // the flash holds it
        writeBinary(dir / "flash.in", *flash);
        options.flashIn = (dir / "flash.in").string();
    }
    if (step.faults) step.faults(options);
    kvsim::Simulator sim(options);
    sim.start();
    const std::string firmware = "build" + std::to_string(step.build) + ".s3";
    std::vector<std::string> arguments{firmware, "--port", options.linkPath, "--batch"};
    arguments.insert(arguments.end(), step.options.begin(), step.options.end());
    CliProcess cli(dir, arguments, tag,
                   step.typed.empty() ? CliProcess::Input::None : CliProcess::Input::Terminal);
    cli.type(step.typed);
    Downloaded run{cli.wait(), {}};
    sim.stop();
    run.flash = sim.flash();
    return run;
}

class Reflash : public ::testing::TestWithParam<Row> {};

TEST_P(Reflash, SkipsExactlyTheUnchangedSectors) {
    const Row& row = GetParam();
    const TempDir tmp;
    const fs::path& dir = tmp.path();
    for (const uint32_t build : {1u, kOtherBuild})
        ASSERT_TRUE(
            kvsim::writeSampleFirmware((dir / ("build" + std::to_string(build) + ".s3")).string(),
                                       kvsim::kSampleFirmwareSize, build));
    writeSettings(dir, row.settings);

    std::vector<uint8_t> flash;
    for (std::size_t i = 0; i < row.before.size(); ++i) {
        const Downloaded run =
            download(dir, row.before[i], i == 0 ? nullptr : &flash, "before" + std::to_string(i));
        ASSERT_EQ(run.result.exitCode, row.before[i].exitCode) << run.result.out;
        flash = run.flash;
    }
    if (row.touch) row.touch(flash);
    const Downloaded last = download(dir, row.last, &flash, "last");
    const std::string& out = last.result.out;
    ASSERT_EQ(last.result.exitCode, 0) << out << last.result.err;

    std::string count = std::to_string((row.skipped.size() + 1) / 3);
    std::string closing = "  Skipped " + count + " of 11 sectors as unchanged";
    if (!row.skipped.empty()) closing += ": " + row.skipped;
    EXPECT_NE(out.find(closing + "\n"), std::string::npos) << out;
    // A line for each skipped sector as it goes, and none for the others.
    std::string listed;
    const std::regex each(
        R"(  Sector (\d\d) unchanged \((compared by checksum|blank)\), skipped\n)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), each); it != std::sregex_iterator();
         ++it)
        listed += (listed.empty() ? "" : " ") + (*it)[1].str();
    EXPECT_EQ(listed, row.skipped);
    std::string summary = ", " + std::to_string(row.written) +
                          (row.written == 1 ? " sector written" : " sectors written");
    if (!row.skipped.empty()) summary += ", " + count + " skipped as unchanged";
    EXPECT_NE(out.find(summary + "\n"), std::string::npos) << out;

    std::vector<uint8_t> image =
        kvsim::makeSampleFirmware(kvsim::kSampleFirmwareSize, row.last.build);
    if (row.edited) row.edited(image);
    const kvsim::FlashReport report =
        kvsim::describeFlash(last.flash, std::span<const uint8_t>(image));
    EXPECT_TRUE(report.ok) << report.text;
    EXPECT_NE(report.text.find("update counter " + std::to_string(row.updateCounter) + ","),
              std::string::npos)
        << report.text;
    EXPECT_EQ(IniFile::load(dir / "config/korvel-dl/kv-test.ini")
                  .getString("korvel-dl", "SkipUnchanged", "missing"),
              row.keyAfter);
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Reflash, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// --verify on the flash an earlier download left, changed or not: a line per
// sector, the ending, the exit status, and not a byte of the flash changed.
struct VerifyRow {
    const char* name;
    uint32_t build = 1;  // the firmware verified against
    std::function<void(std::vector<uint8_t>&)> touch = {};
    int exitCode = 0;
    std::string differing;  // "06", "" for none
    std::string ending;     // after "Verify: "
};

void eraseProductionBlock(std::vector<uint8_t>& flash) {
    std::fill_n(flash.begin() + kvsim::kSampleMarkerOffset - 64, 64, uint8_t{0xFF});
}

const VerifyRow kVerifyRows[] = {
    {.name = "SameImage", .differing = "", .ending = "verified"},
    {.name = "PlantedByteInSector6",
     .touch = [](std::vector<uint8_t>& flash) { flash[kSector6 + kSector6Size / 2] ^= 0x01; },
     .exitCode = 7,
     .differing = "06",
     .ending = "differs: sectors 06"},
    // Without its block the unit's clock value is the legacy readout, not the
    // one the clock word in sector 0 was written with.
    {.name = "ProductionBlockErased",
     .touch = eraseProductionBlock,
     .exitCode = 7,
     .differing = "00",
     .ending = "differs: sectors 00; production block erased"},
    {.name = "DifferentBuild",
     .build = kOtherBuild,
     .exitCode = 7,
     .differing = "00 01 02 03 04 05 06 07 08 09 10",
     .ending = "differs: sectors 00 01 02 03 04 05 06 07 08 09 10"},
};

void PrintTo(const VerifyRow& row, std::ostream* out) {
    *out << row.name;
}

class Verify : public ::testing::TestWithParam<VerifyRow> {};

TEST_P(Verify, ComparesEverySectorAndWritesNothing) {
    const VerifyRow& row = GetParam();
    const TempDir tmp;
    const fs::path& dir = tmp.path();
    for (const uint32_t build : {1u, kOtherBuild})
        ASSERT_TRUE(
            kvsim::writeSampleFirmware((dir / ("build" + std::to_string(build) + ".s3")).string(),
                                       kvsim::kSampleFirmwareSize, build));
    writeSettings(dir, "");
    const Downloaded first = download(dir, kSameImage, nullptr, "first");
    ASSERT_EQ(first.result.exitCode, 0) << first.result.out;
    std::vector<uint8_t> flash = first.flash;
    if (row.touch) row.touch(flash);

    const Downloaded verified =
        download(dir, {.build = row.build, .options = {"--verify"}}, &flash, "verify");
    const std::string& out = verified.result.out;
    EXPECT_EQ(verified.result.exitCode, row.exitCode) << out << verified.result.err;
    EXPECT_EQ(verified.flash, flash) << "the flash changed";
    std::string listed;
    const std::regex each(R"(  Sector (\d\d) differs\n)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), each); it != std::sregex_iterator();
         ++it)
        listed += (listed.empty() ? "" : " ") + (*it)[1].str();
    EXPECT_EQ(listed, row.differing) << out;
    EXPECT_NE(out.find("\nVerify: " + row.ending + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("- Writing Flash"), std::string::npos) << out;
    if (row.exitCode != 0) {
        EXPECT_NE(verified.result.err.find("korvel-dl-cli: "), std::string::npos)
            << verified.result.err;
    }
}

INSTANTIATE_TEST_SUITE_P(EndToEnd, Verify, ::testing::ValuesIn(kVerifyRows),
                         [](const auto& row) { return std::string(row.param.name); });

// A station verifies each of its ports: one unit holds the firmware, the
// other has a byte changed. Each gets its verdict; neither flash changes.
TEST(VerifyStation, EachPortGetsItsVerdictAndNothingIsWritten) {
    const TempDir tmp;
    const fs::path& dir = tmp.path();
    ASSERT_TRUE(kvsim::writeSampleFirmware((dir / "build1.s3").string()));
    writeSettings(dir, "");
    const Downloaded first = download(dir, kSameImage, nullptr, "first");
    ASSERT_EQ(first.result.exitCode, 0) << first.result.out;
    std::vector<uint8_t> changed = first.flash;
    changed[kSector6 + kSector6Size / 2] ^= 0x01;

    std::vector<std::unique_ptr<kvsim::Simulator>> units;
    for (const std::vector<uint8_t>* flash :
         {&first.flash, static_cast<const std::vector<uint8_t>*>(&changed)}) {
        const std::string name = "unit" + std::to_string(units.size());
        kvsim::SimOptions options = receiverInService(dir / name);
        options.prodBlock.reset();
        writeBinary(dir / (name + ".in"), *flash);
        options.flashIn = (dir / (name + ".in")).string();
        units.push_back(std::make_unique<kvsim::Simulator>(options));
        units.back()->start();
    }
    const std::string equalPort = units[0]->options().linkPath;
    const std::string changedPort = units[1]->options().linkPath;
    CliProcess cli(dir, {"--station", "--verify", "-p", equalPort, "-p", changedPort, "build1.s3"},
                   "station");
    const CliProcess::Result result = cli.wait();
    for (auto& unit : units) unit->stop();

    EXPECT_EQ(result.exitCode, 7) << result.out << result.err;
    EXPECT_EQ(units[0]->flash(), first.flash);
    EXPECT_EQ(units[1]->flash(), changed);
    std::istringstream lines(result.out);
    std::string verdicts;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(equalPort + " ", 0) == 0 && line.find("verified") != std::string::npos)
            verdicts += "equal verified;";
        if (line.rfind(changedPort + " ", 0) == 0 && line.find("differs") != std::string::npos)
            verdicts += "changed differs;";
    }
    EXPECT_NE(verdicts.find("equal verified;"), std::string::npos) << result.out;
    EXPECT_NE(verdicts.find("changed differs;"), std::string::npos) << result.out;
}

// What the interrupted erase leaves, which the row above starts from: the
// first half of sector 6 erased, the second still holding the image.
TEST(InterruptedErase, LeavesTheSectorHalfErased) {
    const TempDir tmp;
    const fs::path& dir = tmp.path();
    ASSERT_TRUE(kvsim::writeSampleFirmware((dir / "build1.s3").string()));
    writeSettings(dir, "");
    const Downloaded first = download(dir, kSameImage, nullptr, "first");
    ASSERT_EQ(first.result.exitCode, 0) << first.result.out;
    const Downloaded cut = download(dir, kCutErase, &first.flash, "cut");
    EXPECT_EQ(cut.result.exitCode, 3) << cut.result.out;
    const auto half = cut.flash.begin() + kSector6 + kSector6Size / 2;
    EXPECT_TRUE(
        std::all_of(cut.flash.begin() + kSector6, half, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(half, half + kSector6Size / 2,
                           first.flash.begin() + kSector6 + kSector6Size / 2));
}

}  // namespace
}  // namespace korvel::test
