// SPDX-License-Identifier: MIT
// One complete download as a test scenario: the simulated receiver with its
// options and faults, korvel-dl-cli with its arguments and settings, and what
// must come out: exit code, log lines, exit status and the flash afterwards.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/sample_firmware.h"
#include "sim/sim_options.h"
#include "sim/simulator.h"
#include "support/cli_process.h"

namespace korvel::test {

// A receiver that has been in service: serial number, hardware version 0x123,
// update counter 7, clock 96500 Hz.
inline constexpr const char kProdBlock[] =
    "03 7F 13 00 00 00 00 00 00 00 01 23 00 00 00 07 "
    "4B 56 2D 45 32 45 2D 30 30 30 31 00 00 00 00 00 "
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
    "00 01 78 F4";

// The receiver in service (kProdBlock) with its line linked at link.
kvsim::SimOptions receiverInService(const std::filesystem::path& link);

enum class FlashAfter { Image, Untouched, Custom };

struct Scenario {
    const char* name = "";
    std::function<void(kvsim::SimOptions&)> receiver = {};
    std::vector<std::string> arguments = {};  // after firmware and port
    int exitCode = 0;
    std::vector<std::string> log = {};  // lines or pieces the output must hold
    FlashAfter flash = FlashAfter::Image;
    std::string settings = {};  // kv-test.ini
    std::size_t firmwareSize = kvsim::kSampleFirmwareSize;
    const char* firmwareName = "fw.s3";
    std::function<void(const std::filesystem::path& dir)> prepare =
        {};  // files beside the firmware
    std::function<void(const std::vector<uint8_t>& flash)> check = {};
    std::optional<uint32_t> exitStatus = {};  // as printed on standard error in batch mode
    std::vector<std::string> notInLog = {};   // pieces the output must not hold
    // A dead line must not make the tool spin: its CPU time stays below this.
    std::optional<double> maxCpuSeconds = {};
    // The run ends within this many seconds of wall time.
    std::optional<double> maxSeconds = {};
    // Refused before the port opened: not a byte reached the receiver.
    bool nothingSent = false;
    // Looks at the run's directory afterwards (log file, saved files).
    std::function<void(const std::filesystem::path& dir)> afterwards = {};
    // The PORT argument instead of the simulated receiver's line.
    std::string port = {};
    // The named form: "--port PORT" after the firmware, then arguments.
    bool namedOptions = false;
    // Acts on the running program: a signal once the receiver or the
    // program's output has reached some point.
    std::function<void(const CliProcess& cli, const kvsim::Simulator& sim,
                       const std::filesystem::path& dir)>
        during = {};
};

inline const std::vector<std::string> kBatch{"0", "0", "0", "0"};
inline const std::vector<std::string> kBatchFast{"0", "0", "1", "0"};

// A flash of 512 KiB holding value everywhere.
std::vector<uint8_t> filled(uint8_t value);
void writeBinary(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);

// Test listings name a scenario by its name, not by its bytes.
inline void PrintTo(const Scenario& scenario, std::ostream* out) {
    *out << scenario.name;
}

// Runs the scenario in a directory of its own, with gtest expectations.
void runScenario(const Scenario& scenario);

}  // namespace korvel::test
