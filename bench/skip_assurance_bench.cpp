// SPDX-License-Identifier: MIT
// How often would --skip-unchanged skip a sector that differs? Plants random
// differences (one byte, two bytes, a 16-byte run, a whole 256-byte page, a
// shifted block) in random contents of the sectors of the 4 Mbit bottom-boot
// device and compares them as programming does, by the loader's block
// checksum over the two partitions of the sector. The checksums are the
// simulated receiver's own, not the tool's. Counts the trials in which each
// partition alone, and both together (a false skip), saw no difference.
// A last row does the same for a difference made against the checksum (a
// compensated pair of words), to show what the comparison cannot see.
// Exits 1 when a random difference was skipped.
//
// Usage: skip_assurance_bench [TRIALS [THREADS]]
//   TRIALS per kind (default 1000000), THREADS running kinds side by side
//   (default: the processor count). A million trials of a kind take one to
//   two minutes of processor time.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "link/flash_table.h"
#include "link/sector_programming.h"
#include "sim/difference_trials.h"
#include "sim/sim_options.h"

namespace {

using namespace korvel;

std::vector<kvsim::Partition> partitionsOf(uint32_t sectorSize) {
    const std::vector<FlashRange> ranges = comparisonRanges(0, sectorSize);
    // The first range is the whole sector, the others are the pieces.
    std::vector<kvsim::Partition> partitions(2);
    for (std::size_t i = 0; i < ranges.size(); ++i)
        partitions[i == 0 ? 0 : 1].push_back({ranges[i].address, ranges[i].length});
    return partitions;
}

struct KindResult {
    kvsim::DifferenceKind kind;
    kvsim::TrialCounts counts;
    double seconds = 0;
};

KindResult runKind(kvsim::DifferenceKind kind, uint64_t trials, uint64_t seed) {
    kvsim::TrialPlan plan;
    plan.kind = kind;
    plan.trials = trials;
    plan.seed = seed;
    for (uint8_t i = 0; i < flashSectorCount(kvsim::kDefaultFlashId); ++i)
        plan.sectorSizes.push_back(flashSectorSize(kvsim::kDefaultFlashId, i));
    plan.partitions = partitionsOf;
    const auto started = std::chrono::steady_clock::now();
    KindResult result{kind, kvsim::runDifferenceTrials(plan), 0};
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

void printRow(const KindResult& r) {
    const kvsim::TrialCounts& c = r.counts;
    std::printf("%-17s %9llu %13llu %13llu %12llu %8.1f\n",
                std::string(kvsim::differenceName(r.kind)).c_str(),
                static_cast<unsigned long long>(c.trials),
                static_cast<unsigned long long>(c.partitionMisses[0]),
                static_cast<unsigned long long>(c.partitionMisses[1]),
                static_cast<unsigned long long>(c.falseMatches), r.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t trials = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10))
                                      : std::max(std::thread::hardware_concurrency(), 1u);
    if (trials == 0 || threads == 0) {
        std::fprintf(stderr, "Usage: %s [TRIALS [THREADS]]\n", argv[0]);
        return 2;
    }

    std::vector<kvsim::DifferenceKind> kinds(kvsim::kDifferenceKinds.begin(),
                                             kvsim::kDifferenceKinds.end());
    kinds.push_back(kvsim::DifferenceKind::CompensatedPair);
    // Kinds in waves of `threads`; each kind has a seed of its own, so the
    // figures do not depend on the number of threads.
    std::vector<KindResult> results;
    for (std::size_t first = 0; first < kinds.size(); first += threads) {
        std::vector<std::future<KindResult>> wave;
        for (std::size_t k = first; k < std::min<std::size_t>(first + threads, kinds.size()); ++k)
            wave.push_back(std::async(std::launch::async, runKind, kinds[k], trials, 0x5EC7 + k));
        for (auto& done : wave) results.push_back(done.get());
    }

    std::printf("Planted differences against the comparison of --skip-unchanged\n");
    std::printf("(kvsim's block checksum, sectors of the 4 Mbit bottom-boot device)\n");
    std::printf("%-17s %9s %13s %13s %12s %8s\n", "difference", "trials", "whole missed",
                "pieces missed", "false skips", "seconds");
    uint64_t falseSkips = 0;
    for (std::size_t k = 0; k < kvsim::kDifferenceKinds.size(); ++k) {
        printRow(results[k]);
        falseSkips += results[k].counts.falseMatches;
    }
    std::printf("made against the checksum (+d and -7d in neighbouring words):\n");
    printRow(results.back());
    std::printf("false skips of random differences: %llu\n",
                static_cast<unsigned long long>(falseSkips));
    return falseSkips == 0 ? 0 : 1;
}
