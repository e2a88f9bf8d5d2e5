// SPDX-License-Identifier: MIT
// What keeping a unit record adds to a download, side by side: korvel-dl-cli
// downloads a 512 KiB image onto the simulated receiver (unpaced, so the
// record's share is not hidden in line time), by turns with its record and
// with --no-records. The record goes to the default SQLite file, which fills
// as a station's would, or to the place KORVEL_BENCH_RECORDS names (a
// PostgreSQL URL, say). Then the record's own steps in-process: the
// firmware's SHA-256, and opening the store and appending, over a file that
// already holds some thousand records.
// Goal: the median download with its record takes < 20 ms longer than the
// median without. Exits 1 when missed, 2 when a download or the set-up fails.
//
// Usage: records_bench [PAIRS]   (default 15; about 2 s a pair)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "download/context.h"
#include "records/file_digest.h"
#include "records/records_target.h"
#include "records/run_record.h"
#include "sim/sample_firmware.h"
#include "sim/silent_ui.h"
#include "sim/simulator.h"
#include "support/cli_process.h"

namespace {

using namespace korvel;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

constexpr double kGoalMs = 20.0;
constexpr int kFilledRecords = 2000;  // in the store before the in-process part

struct Setup {
    fs::path bin;  // korvel-dl-cli and flashldr.rec
    fs::path dir;
    std::string place;  // --records, or empty for the default file
};

// One download in batch mode; its wall time in seconds, negative when it
// failed.
double download(const Setup& setup, bool record, int number) {
    kvsim::SimOptions options;
    options.linkPath = (setup.dir / "tty").string();
    kvsim::Simulator sim(options);
    sim.start();

    std::vector<std::string> args{(setup.dir / "fw.s3").string(), "--port", options.linkPath,
                                  "--batch"};
    if (!record) args.emplace_back("--no-records");
    if (record && !setup.place.empty()) args.insert(args.end(), {"--records", setup.place});
    const std::string tag = "run" + std::to_string(number);
    const auto started = std::chrono::steady_clock::now();
    test::CliProcess cli(setup.dir, args, tag);
    const test::CliProcess::Result result = cli.wait();
    const double wall = Seconds(std::chrono::steady_clock::now() - started).count();
    sim.stop();
    if (result.exitCode != 0) {
        std::fprintf(stderr, "download %d failed: see %s\n", number,
                     (setup.dir / (tag + ".err")).c_str());
        return -1;
    }
    return wall;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Milliseconds a call of step takes, the median of runs calls.
template <class Step>
double timedMs(int runs, Step step) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto started = std::chrono::steady_clock::now();
        step(i);
        ms.push_back(1000 * Seconds(std::chrono::steady_clock::now() - started).count());
    }
    return median(ms);
}

int run(const Setup& setup, int pairs) {
    fs::create_directories(setup.dir / "config" / "korvel-dl");
    std::ofstream(setup.dir / "config" / "korvel-dl" / "kv-test.ini") << "";
    if (!kvsim::writeSampleFirmware((setup.dir / "fw.s3").string())) {
        std::fprintf(stderr, "cannot write the firmware in %s\n", setup.dir.c_str());
        return 2;
    }
    std::vector<double> with;
    std::vector<double> without;
    // By turns, and each kind first in every other pair, so that neither a
    // machine that slows down meanwhile nor the first run of a pair favours
    // one kind.
    for (int i = 0; i < pairs; ++i) {
        const bool recordFirst = i % 2 == 0;
        const double first = download(setup, recordFirst, 2 * i);
        const double second = download(setup, !recordFirst, 2 * i + 1);
        if (first < 0 || second < 0) return 2;
        with.push_back(recordFirst ? first : second);
        without.push_back(recordFirst ? second : first);
    }
    const double addedMs = 1000 * (median(with) - median(without));

    // The record's steps on their own, over a store that has seen a station's
    // weeks.
    std::string error;
    const auto target = parseRecordsTarget(setup.place, error);
    if (!target) {
        std::fprintf(stderr, "KORVEL_BENCH_RECORDS: %s\n", error.c_str());
        return 2;
    }
    RecordsTarget place = *target;
    place.file = setup.dir / "data" / "korvel-dl" / "units.sqlite";
    kvsim::SilentUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    ctx.settings.firmware.set((setup.dir / "fw.s3").string());
    ctx.session.line.portName = ctx.session.line.device = "/dev/ttyS0";
    ctx.reporter.facts.updateReceiver([](ReceiverFacts& r) {
        r.serialNumber = "KV-BENCH";
        r.prodBlock.assign(kProdBlockSize, 0x5A);
    });
    RunSummary summary;
    summary.program = "records_bench";
    summary.statusText = "written";
    for (int i = 0; i < kFilledRecords; ++i)
        (void)keepUnitRecord(ctx, place, makeUnitRecord(ctx, summary));
    const double digestMs = timedMs(50, [&](int) { (void)sha256OfFile(setup.dir / "fw.s3"); });
    const double appendMs =
        timedMs(200, [&](int) { (void)keepUnitRecord(ctx, place, makeUnitRecord(ctx, summary)); });

    std::printf("Unit records, %d downloads each, 512 KiB image, unpaced kvsim, records in %s\n",
                pairs, describeTarget(place).c_str());
    std::printf("%-34s %10s\n", "", "median");
    std::printf("%-34s %8.1f ms\n", "download with its record", 1000 * median(with));
    std::printf("%-34s %8.1f ms\n", "download with --no-records", 1000 * median(without));
    std::printf("%-34s %8.1f ms   goal < %.0f ms%s\n", "added by the record", addedMs, kGoalMs,
                addedMs < kGoalMs ? "" : "   MISSED");
    std::printf("%-34s %8.2f ms\n", "  of which the firmware's SHA-256", digestMs);
    std::printf("%-34s %8.2f ms   (store of %d records)\n", "  of which open and append", appendMs,
                kFilledRecords);
    return addedMs < kGoalMs ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
    if (pairs < 1) {
        std::fprintf(stderr, "usage: records_bench [PAIRS]\n");
        return 2;
    }
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    Setup setup;
    setup.bin = self.parent_path();
    if (!fs::exists(setup.bin / "korvel-dl-cli") || !fs::exists(setup.bin / "flashldr.rec")) {
        std::fprintf(stderr, "korvel-dl-cli and flashldr.rec must stand beside %s\n", self.c_str());
        return 2;
    }
    if (const char* place = std::getenv("KORVEL_BENCH_RECORDS")) setup.place = place;
    char pattern[] = "/tmp/korvel-records-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 2;
    setup.dir = pattern;
    const int status = run(setup, pairs);
    if (status != 2) fs::remove_all(setup.dir, ec);
    return status;
}
