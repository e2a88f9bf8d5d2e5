// SPDX-License-Identifier: MIT
#include "support/download_scenario.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <span>

#include "sim/flash_report.h"
#include "sim/sample_firmware.h"
#include "sim/simulator.h"
#include "support/cli_process.h"
#include "support/temp_dir.h"

namespace korvel::test {

namespace fs = std::filesystem;

// Plays one table-driven download from end to end and checks what it leaves behind. runScenario
// lays out a temporary directory with firmware and settings, starts the simulated receiver, then
// runs the command-line program against it and waits for its end. The expectations afterwards
// compare exit code, output, timing and the simulator's flash with the Scenario. Order matters:
// files must exist before the program starts, and the simulator is stopped before its final flash
// is read. The small helpers above it build flash contents, binary files and a receiver's default
// options.
std::vector<uint8_t> filled(uint8_t value) {
    return std::vector<uint8_t>(0x80000, value);
}

void writeBinary(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

kvsim::SimOptions receiverInService(const std::filesystem::path& link) {
    kvsim::SimOptions options;
    options.linkPath = link.string();
    options.prodBlock = *kvsim::parseHexBytes(kProdBlock);
    // The hex text holds 52 bytes, so twelve bytes of 0xFF fill the block up to 64.
    options.prodBlock->resize(64, 0xFF);
    return options;
}

void runScenario(const Scenario& s) {
    const TempDir tmp;
    const fs::path& dir = tmp.path();

    const fs::path firmware = dir / s.firmwareName;
    ASSERT_TRUE(kvsim::writeSampleFirmware((dir / "fw.s3").string(), s.firmwareSize));
    // A scenario that names missing.s3 keeps the sample under fw.s3, so the program is given a
    // name that does not exist in its directory.
    if (firmware.filename() != "fw.s3" && firmware.filename() != "missing.s3")
        fs::rename(dir / "fw.s3", firmware);
    if (s.prepare) s.prepare(dir);
    writeSettings(dir, s.settings);

    kvsim::SimOptions options = receiverInService(dir / "tty");
    if (s.receiver) s.receiver(options);
    // A scenario names its initial flash file relative to the run's directory, which is known only
    // now; prepare has already had its chance to write it.
    if (!options.flashIn.empty()) options.flashIn = (dir / options.flashIn).string();
    kvsim::Simulator sim(options);
    sim.start();
    // Taken before the program starts, as the reference for FlashAfter::Untouched.
    const std::vector<uint8_t> before = sim.flash();

    // An explicit port wins. Otherwise an expected exit code of 4 selects a device path that
    // cannot be opened, and any other code the simulator's link.
    const std::string port = !s.port.empty()   ? s.port
                             : s.exitCode == 4 ? "/nonexistent/tty"
                                               : options.linkPath;
    std::vector<std::string> arguments{firmware.filename().string()};
    if (s.namedOptions) arguments.push_back("--port");
    arguments.push_back(port);
    arguments.insert(arguments.end(), s.arguments.begin(), s.arguments.end());
    const auto started = std::chrono::steady_clock::now();
    CliProcess cli(dir, arguments);
    // Runs between start and wait, so it can act on the live program; its time counts towards
    // maxSeconds.
    if (s.during) s.during(cli, sim, dir);
    const CliProcess::Result result = cli.wait();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    sim.stop();

    EXPECT_EQ(result.exitCode, s.exitCode) << result.out << result.err;
    for (const std::string& piece : s.log)
        EXPECT_NE(result.out.find(piece), std::string::npos) << "missing: " << piece << "\n"
                                                             << result.out;
    for (const std::string& piece : s.notInLog)
        EXPECT_EQ(result.out.find(piece), std::string::npos) << "unexpected: " << piece;
    if (s.maxCpuSeconds) {
        EXPECT_LT(result.cpuSeconds, *s.maxCpuSeconds);
    }
    if (s.maxSeconds) {
        EXPECT_LT(took.count(), *s.maxSeconds);
    }
    if (s.exitStatus) {
        char line[64];
        // Eight hex digits with leading zeros: a status of 0x1F must appear as "exit status
        // 0x0000001F" at the end of a line.
        std::snprintf(line, sizeof line, "exit status 0x%08X\n", *s.exitStatus);
        EXPECT_NE(result.err.find(line), std::string::npos) << result.err;
    }

    const std::vector<uint8_t> flash = sim.flash();
    switch (s.flash) {
        case FlashAfter::Image: {
            const auto written = kvsim::makeSampleFirmware(s.firmwareSize);
            const auto checked = kvsim::describeFlash(flash, std::span<const uint8_t>(written));
            EXPECT_TRUE(checked.ok) << checked.text;
            // The counter is one above the 7 in kProdBlock, while serial number and clock must
            // have survived the download unchanged.
            EXPECT_NE(checked.text.find("update counter 8, serial \"KV-E2E-0001\", clock 96500 Hz"),
                      std::string::npos)
                << checked.text;
            EXPECT_TRUE(sim.receivedG());
            break;
        }
        case FlashAfter::Untouched:
            EXPECT_EQ(flash, before);
            break;
        case FlashAfter::Custom:
            s.check(flash);
            break;
    }
    if (s.exitCode == 6 || s.nothingSent) {
        EXPECT_TRUE(sim.bytesFromTool().empty());
    }
    if (s.afterwards) s.afterwards(dir);
}

}  // namespace korvel::test
