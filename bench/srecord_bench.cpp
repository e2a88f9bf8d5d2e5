// SPDX-License-Identifier: MIT
// Throughput of the S-record reader and writer on a full 512 KiB image, in
// bytes of S-record text per second. KORVEL_BENCH_S3 names a file to read
// instead of the one written here (bench/srecord_vs_srec_cat.sh sets it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "download/context.h"
#include "image/srecord.h"
#include "sim/silent_ui.h"

namespace {

using namespace korvel;
namespace fs = std::filesystem;

using NullUi = kvsim::SilentUi;

struct Fixture {
    NullUi ui;
    Context ctx;
    fs::path dir;
    std::vector<uint8_t> image;
    std::string s3Path;

    Fixture() {
        ctx.reporter.events = &ui;
        ctx.reporter.prompter = &ui;
        dir = fs::temp_directory_path() / ("korvel_bench_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        image.resize(kImageSize);
        std::mt19937 random(1);
        for (auto& b : image) b = static_cast<uint8_t>(random());
        if (const char* given = std::getenv("KORVEL_BENCH_S3")) {
            s3Path = given;
        } else {
            s3Path = (dir / "image.s3").string();
            writeS3File(ctx.reporter, s3Path, image, 0x0A000000);
        }
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ReadS3File(benchmark::State& state) {
    Fixture& f = fixture();
    const auto fileSize = static_cast<int64_t>(fs::file_size(f.s3Path));
    std::vector<uint8_t> buffer(kImageSize);
    for (auto _ : state) {
        // Part of every load: the buffer starts erased.
        std::fill(buffer.begin(), buffer.end(), uint8_t{0xFF});
        uint32_t length = 0;
        const std::optional<uint32_t> start =
            readS3File(f.ctx.reporter, f.s3Path, buffer, length, 0x0A000000, 0x0AFFFFFF);
        benchmark::DoNotOptimize(start);
        if (start != 0x0A000000 || length != kImageSize) state.SkipWithError("unexpected image");
    }
    state.SetBytesProcessed(state.iterations() * fileSize);
}
BENCHMARK(BM_ReadS3File)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_WriteS3File(benchmark::State& state) {
    Fixture& f = fixture();
    const std::string out = (f.dir / "written.s3").string();
    for (auto _ : state) {
        if (!writeS3File(f.ctx.reporter, out, f.image, 0x0A000000))
            state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(fs::file_size(out)));
}
BENCHMARK(BM_WriteS3File)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
