// SPDX-License-Identifier: MIT
// The experiment behind skipping unchanged sectors: each kind of planted
// difference has the shape it claims, the counts say which partition missed
// what, and the partitions programming compares by miss nothing in a short
// run (bench/skip_assurance_bench runs a million trials per kind).
#include "sim/difference_trials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

#include "link/sector_programming.h"

namespace korvel::kvsim {
namespace {

struct Shape {
    DifferenceKind kind;
    // Checks one planted difference: before and after the whole sector, the
    // range planting returned.
    std::function<void(const std::vector<uint8_t>&, const std::vector<uint8_t>&, Touched)> check;
};

std::vector<uint32_t> differingAt(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint32_t> at;
    for (uint32_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) at.push_back(i);
    return at;
}

TEST(PlantDifference, EachKindHasItsShape) {
    using Bytes = std::vector<uint8_t>;
    const Shape shapes[] = {
        {DifferenceKind::OneByte,
         [](const Bytes& before, const Bytes& after, Touched t) {
             EXPECT_EQ(differingAt(before, after), std::vector<uint32_t>{t.first});
             EXPECT_EQ(t.end, t.first + 1);
         }},
        {DifferenceKind::TwoBytes,
         [](const Bytes& before, const Bytes& after, Touched t) {
             EXPECT_EQ(differingAt(before, after), (std::vector<uint32_t>{t.first, t.end - 1}));
         }},
        {DifferenceKind::Run16,
         [](const Bytes& before, const Bytes& after, Touched t) {
             ASSERT_EQ(t.end - t.first, 16u);
             const auto at = differingAt(before, after);
             ASSERT_EQ(at.size(), 16u);
             EXPECT_EQ(at.front(), t.first);
             EXPECT_EQ(at.back(), t.end - 1);
         }},
        {DifferenceKind::Page,
         [](const Bytes& before, const Bytes& after, Touched t) {
             EXPECT_EQ(t.first % kTrialPageSize, 0u);
             EXPECT_EQ(t.end - t.first, kTrialPageSize);
             EXPECT_FALSE(std::equal(before.begin() + t.first, before.begin() + t.end,
                                     after.begin() + t.first));
         }},
        {DifferenceKind::ShiftedBlock,
         [](const Bytes& before, const Bytes& after, Touched t) {
             const uint32_t length = t.end - t.first;
             ASSERT_GT(length, 1u);
             ASSERT_LE(length, 4096u);
             // The block's bytes reappear 1 to 16 places further on.
             bool shifted = false;
             for (uint32_t s = 1; s <= 16 && s < length && !shifted; ++s)
                 shifted = std::equal(before.begin() + t.first, before.begin() + t.end - s,
                                      after.begin() + t.first + s);
             EXPECT_TRUE(shifted);
             EXPECT_FALSE(std::equal(before.begin() + t.first, before.begin() + t.end,
                                     after.begin() + t.first));
         }},
        {DifferenceKind::CompensatedPair,
         [](const Bytes& before, const Bytes& after, Touched t) {
             ASSERT_EQ(t.end - t.first, 4u);
             ASSERT_EQ(t.first % 2, 0u);
             const auto word = [](const Bytes& b, uint32_t at) { return b[at] << 8 | b[at + 1]; };
             const int d = word(after, t.first) - word(before, t.first);
             EXPECT_NE(d, 0);
             EXPECT_EQ(word(after, t.first + 2) - word(before, t.first + 2), -7 * d);
         }},
    };
    std::mt19937_64 random(11);
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(std::string(differenceName(shape.kind)));
        for (int trial = 0; trial < 300; ++trial) {
            std::vector<uint8_t> sector(trial % 2 == 0 ? 0x2000 : 0x10000);
            for (uint8_t& b : sector) b = static_cast<uint8_t>(random());
            const std::vector<uint8_t> before = sector;
            const Touched t = plantDifference(shape.kind, sector, random);
            ASSERT_LT(t.first, t.end);
            ASSERT_LE(t.end, sector.size());
            // Nothing outside the range it names.
            for (const uint32_t at : differingAt(before, sector)) {
                ASSERT_GE(at, t.first);
                ASSERT_LT(at, t.end);
            }
            shape.check(before, sector, t);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// A sector compared by its halves: each difference lies in one of them, so
// each half alone misses about half the trials and both together none.
// Leaving a half out makes its differences false matches.
TEST(DifferenceTrials, CountWhatEachPartitionMisses) {
    TrialPlan plan;
    plan.trials = 4000;
    plan.sectorSizes = {0x2000, 0x4000};
    for (const DifferenceKind kind : {DifferenceKind::OneByte, DifferenceKind::Run16}) {
        SCOPED_TRACE(std::string(differenceName(kind)));
        plan.kind = kind;
        plan.partitions = [](uint32_t size) {
            return std::vector<Partition>{{{0, size / 2}}, {{size / 2, size / 2}}};
        };
        TrialCounts counts = runDifferenceTrials(plan);
        EXPECT_EQ(counts.trials, 4000u);
        ASSERT_EQ(counts.partitionMisses.size(), 2u);
        // A run across the middle is seen by both halves.
        EXPECT_LE(counts.partitionMisses[0] + counts.partitionMisses[1], 4000u);
        EXPECT_GE(counts.partitionMisses[0] + counts.partitionMisses[1], 3950u);
        EXPECT_GT(counts.partitionMisses[0], 1700u);
        EXPECT_GT(counts.partitionMisses[1], 1700u);
        EXPECT_EQ(counts.falseMatches, 0u);

        plan.partitions = [](uint32_t size) { return std::vector<Partition>{{{0, size / 2}}}; };
        counts = runDifferenceTrials(plan);
        EXPECT_EQ(counts.falseMatches, counts.partitionMisses[0]);
        EXPECT_GT(counts.falseMatches, 1700u);
        EXPECT_LT(counts.falseMatches, 2300u);
    }
}

std::vector<Partition> programmingPartitions(uint32_t size) {
    const std::vector<FlashRange> ranges = comparisonRanges(0, size);
    std::vector<Partition> partitions(2);
    for (std::size_t i = 0; i < ranges.size(); ++i)
        partitions[i == 0 ? 0 : 1].push_back({ranges[i].address, ranges[i].length});
    return partitions;
}

TEST(DifferenceTrials, ProgrammingsPartitionsMissNothingInAShortRun) {
    for (const DifferenceKind kind : kDifferenceKinds) {
        SCOPED_TRACE(std::string(differenceName(kind)));
        TrialPlan plan;
        plan.kind = kind;
        plan.trials = 2000;
        plan.seed = 3;
        plan.sectorSizes = {0x2000, 0x4000, 0x8000, 0x10000};
        plan.partitions = programmingPartitions;
        const TrialCounts counts = runDifferenceTrials(plan);
        EXPECT_EQ(counts.trials, 2000u);
        EXPECT_EQ(counts.falseMatches, 0u);
    }
}

// The checksum's blind spot, measured: a compensated pair inside a range
// leaves its checksum as it was, so only a piece border between the two
// words (about one word boundary in 2048) shows it.
TEST(DifferenceTrials, CompensatedPairsPassEveryRangeHoldingBothWords) {
    TrialPlan plan;
    plan.kind = DifferenceKind::CompensatedPair;
    plan.trials = 4000;
    plan.sectorSizes = {0x2000, 0x10000};
    plan.partitions = programmingPartitions;
    const TrialCounts counts = runDifferenceTrials(plan);
    EXPECT_EQ(counts.partitionMisses[0], 4000u);
    EXPECT_GE(counts.falseMatches, 3980u);
    EXPECT_EQ(counts.falseMatches, counts.partitionMisses[1]);
}

TEST(DifferenceTrials, RefusesRangesTheChecksumCannotCover) {
    const std::vector<Partition> wrong[] = {
        {{{1, 2}}},            // odd offset
        {{{0, 3}}},            // odd length
        {{{0x1000, 0x1002}}},  // past the end of a 0x2000-byte sector
    };
    for (const std::vector<Partition>& partitions : wrong) {
        TrialPlan plan;
        plan.trials = 1;
        plan.sectorSizes = {0x2000};
        plan.partitions = [&](uint32_t) { return partitions; };
        EXPECT_THROW(runDifferenceTrials(plan), std::invalid_argument);
    }
}

}  // namespace
}  // namespace korvel::kvsim
