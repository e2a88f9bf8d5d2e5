// SPDX-License-Identifier: MIT
// The experiment behind skipping unchanged sectors: random differences are
// planted in random sector contents, and the loader's block checksum, as
// this simulated receiver computes it, is taken over every range of each
// partition of the sector. A trial in which every range of every partition
// still checksums the same is a difference that a comparison by those
// partitions would miss.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <string_view>
#include <vector>

namespace korvel::kvsim {

enum class DifferenceKind : uint8_t {
    OneByte,       // one byte changed
    TwoBytes,      // two bytes anywhere in the sector changed
    Run16,         // 16 consecutive bytes changed
    Page,          // an aligned 256-byte page erased or rewritten
    ShiftedBlock,  // a block moved by 1 to 16 bytes, as an insertion would
    // Not random but made against the checksum: of two neighbouring 16-bit
    // words the first grows by d and the second shrinks by 7 d, which leaves
    // every running sum past them as it was (unless a reduction moves).
    CompensatedPair,
};
// The random kinds.
inline constexpr std::array kDifferenceKinds{DifferenceKind::OneByte, DifferenceKind::TwoBytes,
                                             DifferenceKind::Run16, DifferenceKind::Page,
                                             DifferenceKind::ShiftedBlock};
inline constexpr uint32_t kTrialPageSize = 256;

std::string_view differenceName(DifferenceKind kind);

// Offset and length in bytes from the sector's start; both even, since the
// checksum folds 16-bit words.
struct SectorRange {
    uint32_t offset = 0;
    uint32_t length = 0;
};
using Partition = std::vector<SectorRange>;

struct TrialPlan {
    DifferenceKind kind = DifferenceKind::OneByte;
    uint64_t trials = 0;
    uint64_t seed = 1;
    // Each group of trials draws one of these sizes and fresh content.
    std::vector<uint32_t> sectorSizes;
    // The partitions a sector of the given size is compared by.
    std::function<std::vector<Partition>(uint32_t sectorSize)> partitions;
};

struct TrialCounts {
    uint64_t trials = 0;
    // Per partition: trials in which that partition alone saw no difference.
    std::vector<uint64_t> partitionMisses;
    // Trials in which no partition saw the difference: a false skip.
    uint64_t falseMatches = 0;
};

// Plants one difference of plan.kind per trial. Throws std::invalid_argument
// for a range with an odd offset or length, or one outside its sector.
TrialCounts runDifferenceTrials(const TrialPlan& plan);

// One difference of the kind in sector, drawn with random; returns the byte
// range [first, end) it may have touched. The bytes there differ from
// before in at least one place.
struct Touched {
    uint32_t first = 0;
    uint32_t end = 0;
};
Touched plantDifference(DifferenceKind kind, std::span<uint8_t> sector, std::mt19937_64& random);

}  // namespace korvel::kvsim
