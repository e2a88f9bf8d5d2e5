// SPDX-License-Identifier: MIT
// What a bad cable, a dead receiver or a noisy line does to a batch download:
// every row ends with the report the user must see, never a hang, never a
// spinning process, never a success that did not happen.
#include <gtest/gtest.h>

#include "support/download_scenario.h"

namespace korvel::test {
namespace {

using kvsim::SimOptions;

// A 512 KiB image on the 11-sector device takes 18 blocks.
constexpr int kBlocks = 18;

Scenario silentAfter(const char* name, std::string pattern) {
    return {.name = name,
            .receiver = [pattern](SimOptions& o) { o.silentAfter = {pattern}; },
            .arguments = kBatch,
            .exitCode = 3,
            .flash = FlashAfter::Custom,
            .check = [](const std::vector<uint8_t>&) {},
            .exitStatus = 3u,
            .notInLog = {"  Finished"},
            .maxCpuSeconds = 5.0};
}

const Scenario kFaults[] = {
    silentAfter("SilentAtTheProbes", "Hg0"),
    silentAfter("SilentDuringTheUpload", "M*@3"),
    silentAfter("SilentAtLoaderStart", "Hc0"),
    silentAfter("SilentAtTheProductionBlock", "3"),
    silentAfter("SilentInTheSectorScan", "Es@4"),
    // Each sector has 40 s of the watchdog.
    silentAfter("SilentWhileProgrammingAMiddleSector", "Ec@8"),
    {.name = "LineClosedInTheMiddleOfProgramming",
     .receiver = [](SimOptions& o) { o.hangupAfter = {"Ec@8"}; },
     .arguments = kBatch,
     .exitCode = 3,
     .flash = FlashAfter::Custom,
     .check = [](const std::vector<uint8_t>&) {},
     .exitStatus = 3u,
     .notInLog = {"  Finished"},
     .maxCpuSeconds = 5.0},
    // The "J" read gives up after 5 s; the check is skipped, the download stands.
    {.name = "SilentAtTheRtcCount",
     .receiver = [](SimOptions& o) { o.silentAfter = {"ES@" + std::to_string(kBlocks)}; },
     .arguments = kBatch,
     .exitCode = 0,
     .log = {"- Writing Flash", "  Finished"},
     .flash = FlashAfter::Custom,
     .check = [](const std::vector<uint8_t>&) {},
     .exitStatus = 0u,
     .notInLog = {"RTC frequency"}},
    {.name = "NoiseBetweenAnswers",
     .receiver = [](SimOptions& o) { o.noiseSeed = 7; },
     .arguments = kBatchFast,
     .exitCode = 0,
     .log = {"  Finished"},
     .exitStatus = 0u},
    // The receiver's UART ends up at another rate than the one agreed: the
    // confirmation after the switch never arrives whole.
    {.name = "RateMismatchAfterTheSwitch",
     .receiver = [](SimOptions& o) { o.switchToRate = 115200; },
     .arguments = kBatchFast,
     .exitCode = 3,
     .log = {"- 56K possible", " at 57600 - Flushing"},
     .flash = FlashAfter::Untouched,
     .exitStatus = 3u,
     .notInLog = {"- Test 0"},
     .maxCpuSeconds = 5.0},
    {.name = "ChecksumMismatchInTheFirstSector",
     .receiver = [](SimOptions& o) { o.badChecksumSectors = {0}; },
     .arguments = kBatch,
     .exitCode = 0x51,
     .log = {"  CRC error at 0x0a000000, bs=16384", "  Error 0x00050001"},
     .flash = FlashAfter::Custom,
     .check = [](const std::vector<uint8_t>& flash) { EXPECT_EQ(flash[0x4000], 0xFF); },
     .exitStatus = 0x50001u},
    {.name = "ChecksumMismatchInTheLastSector",
     .receiver = [](SimOptions& o) { o.badChecksumSectors = {10}; },
     .arguments = kBatch,
     .exitCode = 0x51,
     .log = {"  CRC error at 0x0a070000, bs=32768", "  Error 0x00050001"},
     .flash = FlashAfter::Custom,
     .check = [](const std::vector<uint8_t>& flash) { EXPECT_EQ(flash[0x78000], 0xFF); },
     .exitStatus = 0x50001u},
};

class Faults : public ::testing::TestWithParam<Scenario> {};

TEST_P(Faults, EndWithTheirReport) {
    runScenario(GetParam());
}

INSTANTIATE_TEST_SUITE_P(FaultMatrix, Faults, ::testing::ValuesIn(kFaults),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace korvel::test
