// SPDX-License-Identifier: MIT
// Re-flash with --skip-unchanged against a full download, side by side in one
// run: korvel-dl-cli at 192000 baud against the simulated receiver pacing the
// line and the flash, with a 512 KiB image.
//   full  the image over another build, as on a receiver in the field;
//   (a)   the same image again;
//   (b)   the image with one setting of its parameter block changed, as the
//         settings editor saves it;
//   (c)   the image over another build.
// (a) to (c) run with --skip-unchanged. Goals, as wall time over the full
// download's: (a) <= 0.15, (b) <= 0.25, (c) <= 1.02.
// Exits 1 when a goal is missed, 2 when a download or the set-up fails.
// Takes about 1.5 minutes; not part of ctest for that reason.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "download/context.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "settings/param_block.h"
#include "sim/flash_report.h"
#include "sim/sample_firmware.h"
#include "sim/silent_ui.h"
#include "sim/simulator.h"
#include "support/cli_process.h"

namespace {

using namespace korvel;
namespace fs = std::filesystem;

constexpr uint32_t kRate = 192000;

struct Paths {
    fs::path bin;  // korvel-dl-cli and flashldr.rec
    fs::path dir;  // this run's files
};

void writeBinary(const fs::path& path, std::span<const uint8_t> bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// The image with protocol 1 on port A instead of the sample's 0: one byte of
// the parameter block, changed through the block's host form as the settings
// editor changes it, saved as a new file.
bool writeEditedFirmware(const fs::path& from, const fs::path& to) {
    kvsim::SilentUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    FirmwareImage image;
    image.buffer.assign(kImageSize, 0);
    if (loadFirmwareImage(ctx.reporter, from.string(), image) == 0) return false;
    const std::span<uint8_t> bytes = bytesAtMarker(image, 0, kParamBlockBytes);
    if (bytes.empty()) return false;
    ParamBlock block{};
    std::memcpy(&block, bytes.data(), kParamBlockBytes);
    paramBlockToHost(block, firmwareInfoBytes(image));
    block.protocolPortA = block.protocolPortA == 1 ? 0 : 1;
    paramBlockToImage(block, firmwareInfoBytes(image));
    std::memcpy(bytes.data(), &block, kParamBlockBytes);
    return saveFirmwareImage(ctx.reporter, to.string(), image);
}

struct RunResult {
    bool ok = false;
    double wall = 0;
    double bound = 0;  // kvsim's lower bound for what crossed the line
    std::string skipped;
    std::vector<uint8_t> flash;
};

// One download of firmware by korvel-dl-cli in batch mode onto a receiver
// whose flash holds flashIn; the tool's output goes to dir/<log>.out and .err.
RunResult download(const Paths& paths, const fs::path& firmware, const fs::path& flashIn,
                   bool paced, bool skipUnchanged, const std::string& log) {
    kvsim::SimOptions options;
    options.linkPath = (paths.dir / "tty").string();
    options.flashIn = flashIn.string();
    options.pace = paced;
    options.statsPath = (paths.dir / "stats.json").string();
    kvsim::Simulator sim(options);
    sim.start();

    std::vector<std::string> args{firmware.string(), "--port", options.linkPath, "--faster",
                                  "--batch"};
    if (skipUnchanged) args.emplace_back("--skip-unchanged");

    RunResult result;
    const auto started = std::chrono::steady_clock::now();
    test::CliProcess cli(paths.dir, args, log);
    const test::CliProcess::Result run = cli.wait();
    result.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    sim.stop();
    result.ok = run.exitCode == 0;
    result.bound = sim.stats().modelSeconds;
    result.flash = sim.flash();
    const std::string text = run.out + run.err;
    std::smatch m;
    if (std::regex_search(text, m, std::regex(R"(  Skipped (\d+) of \d+ sectors as unchanged)")))
        result.skipped = m[1].str();
    return result;
}

// Whether the flash holds the firmware file with a production block in front
// of its parameter block.
bool holds(const std::vector<uint8_t>& flash, const fs::path& firmware) {
    kvsim::SilentUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    FirmwareImage image;
    image.buffer.assign(kImageSize, 0xFF);
    if (loadFirmwareImage(ctx.reporter, firmware.string(), image) == 0) return false;
    return kvsim::describeFlash(flash, std::span<const uint8_t>(image.buffer)).ok;
}

int run(const Paths& paths) {
    const fs::path fw = paths.dir / "fw.s3";
    const fs::path other = paths.dir / "other.s3";
    const fs::path edited = paths.dir / "edited.s3";
    fs::create_directories(paths.dir / "config/korvel-dl");
    std::ofstream(paths.dir / "config/korvel-dl/kv-test.ini")
        << "[Baudrate]\nFDL=" << kRate << "\n";
    if (!kvsim::writeSampleFirmware(fw.string()) ||
        !kvsim::writeSampleFirmware(other.string(), kvsim::kSampleFirmwareSize, 2) ||
        !writeEditedFirmware(fw, edited)) {
        std::fprintf(stderr, "cannot write the firmware files in %s\n", paths.dir.c_str());
        return 2;
    }
    // The receiver in the field holds another build, written by one unpaced
    // download from erased flash.
    const fs::path erased = paths.dir / "erased.bin";
    writeBinary(erased, std::vector<uint8_t>(kImageSize, 0xFF));
    const RunResult prepared = download(paths, other, erased, false, false, "prepare");
    if (!prepared.ok) {
        std::fprintf(stderr, "preparing the flash failed: see %s/prepare.log\n", paths.dir.c_str());
        return 2;
    }
    const fs::path field = paths.dir / "field.bin";
    writeBinary(field, prepared.flash);

    const RunResult full = download(paths, fw, field, true, false, "full");
    const fs::path current = paths.dir / "current.bin";
    writeBinary(current, full.flash);

    struct Row {
        const char* name;
        fs::path firmware;
        fs::path flashIn;
        std::optional<double> goal;
        RunResult result;
    };
    std::vector<Row> rows{{"full download", fw, field, std::nullopt, full},
                          {"(a) same image again", fw, current, 0.15, {}},
                          {"(b) parameter block changed", edited, current, 0.25, {}},
                          {"(c) different build", fw, field, 1.02, {}}};
    for (std::size_t i = 1; i < rows.size(); ++i)
        rows[i].result = download(paths, rows[i].firmware, rows[i].flashIn, true, true,
                                  "run" + std::to_string(i));

    std::printf("Re-flash with --skip-unchanged at %u baud, 512 KiB image, paced kvsim\n", kRate);
    std::printf("%-30s %8s %8s %7s %6s %8s\n", "run", "wall_s", "bound_s", "ratio", "goal",
                "skipped");
    bool missed = false;
    for (const Row& row : rows) {
        const RunResult& r = row.result;
        if (!r.ok || !holds(r.flash, row.firmware)) {
            std::fprintf(stderr, "%s failed: see the logs in %s\n", row.name, paths.dir.c_str());
            return 2;
        }
        const double ratio = r.wall / full.wall;
        const bool bad = row.goal && ratio > *row.goal;
        missed = missed || bad;
        const std::string goal = row.goal ? std::to_string(*row.goal).substr(0, 4) : "-";
        std::printf("%-30s %8.2f %8.2f %7.3f %6s %8s%s\n", row.name, r.wall, r.bound, ratio,
                    goal.c_str(), r.skipped.empty() ? "-" : r.skipped.c_str(),
                    bad ? "   MISSED" : "");
    }
    std::printf("goals: %s\n", missed ? "MISSED" : "met");
    return missed ? 1 : 0;
}

}  // namespace

int main() {
    Paths paths;
    paths.bin = fs::canonical("/proc/self/exe").parent_path();
    if (!fs::exists(paths.bin / "korvel-dl-cli") || !fs::exists(paths.bin / "flashldr.rec")) {
        std::fprintf(stderr, "korvel-dl-cli and flashldr.rec must be beside %s\n",
                     paths.bin.c_str());
        return 2;
    }
    std::string pattern = (fs::temp_directory_path() / "korvel_reflash_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    paths.dir = pattern;
    const int status = run(paths);
    // The logs stay for a failed run.
    if (status != 2) fs::remove_all(paths.dir);
    return status;
}
