// SPDX-License-Identifier: MIT
// Time the download worker spends on the firmware file itself: reading the
// S-record file into the 512 KiB image and finding its parameter block
// (loadFirmwareImage), the step between the receiver queries and the
// programming. KORVEL_BENCH_FIRMWARE names the file; without it a sample
// new-style image of 512 KiB is written and used. bench/download_bench.sh
// compares the result with the wall time of a download.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "download/context.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "sim/sample_firmware.h"
#include "sim/silent_ui.h"

namespace {

using namespace korvel;
namespace fs = std::filesystem;

using NullUi = kvsim::SilentUi;

void BM_LoadFirmwareImage(benchmark::State& state) {
    NullUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    std::string path;
    fs::path written;
    if (const char* given = std::getenv("KORVEL_BENCH_FIRMWARE")) {
        path = given;
    } else {
        written =
            fs::temp_directory_path() / ("korvel_load_bench_" + std::to_string(::getpid()) + ".s3");
        if (!kvsim::writeSampleFirmware(written.string())) {
            state.SkipWithError("cannot write the sample firmware");
            return;
        }
        path = written.string();
    }
    FirmwareImage image;
    for (auto _ : state) {
        // As the worker does it: a fresh zero-filled buffer per download.
        image.buffer.assign(kImageSize, 0);
        if (!loadFirmwareImage(ctx.reporter, path, image)) {
            state.SkipWithError("loadFirmwareImage failed");
            break;
        }
        benchmark::DoNotOptimize(image.buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(path)));
    if (!written.empty()) fs::remove(written);
}
BENCHMARK(BM_LoadFirmwareImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
