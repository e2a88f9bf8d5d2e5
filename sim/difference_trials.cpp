// SPDX-License-Identifier: MIT
#include "sim/difference_trials.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "sim/loader_protocol.h"

namespace korvel::kvsim {
namespace {

// Trials share one random sector content, so that its checksum states are
// worked out once per group instead of once per trial.
constexpr uint64_t kTrialsPerContent = 64;
constexpr uint32_t kRunLength = 16;
constexpr uint32_t kMaxBlockLength = 4096;
constexpr uint32_t kMaxShift = 16;

// Uniform over 0 to n - 1. n must be at least 1, since 0 would wrap the upper bound to 0xFFFFFFFF.
uint32_t below(std::mt19937_64& random, uint32_t n) {
    return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
}

// From 1 to 255: XOR with such a value is certain to change a byte.
uint8_t nonZero(std::mt19937_64& random) {
    return static_cast<uint8_t>(1 + below(random, 255));
}

void fillRandom(std::span<uint8_t> bytes, std::mt19937_64& random) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
}

// The block's bytes move toward its end by shift: new bytes come in front
// and its last shift bytes fall off, as when code is inserted before it.
void shiftBlock(std::span<uint8_t> block, uint32_t shift, std::mt19937_64& random) {
    // Source and destination overlap, so the copy runs from the end; a forward copy would
    // overwrite bytes not yet moved. shift must not exceed the block's length.
    std::copy_backward(block.begin(), block.end() - shift, block.end());
    fillRandom(block.first(shift), random);
}

// Words are big-endian, the high byte at the lower address; setWord writes them the same way.
uint16_t wordAt(std::span<const uint8_t> bytes, uint32_t at) {
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

void setWord(std::span<uint8_t> bytes, uint32_t at, uint32_t word) {
    bytes[at] = static_cast<uint8_t>(word >> 8);
    bytes[at + 1] = static_cast<uint8_t>(word);
}

// The largest d for which 7 d is still a word's difference.
constexpr int32_t kMaxPairStep = 0xFFFF / 7;

// Adds d to one word and takes 7 d from the next, which leaves 7 * first + second unchanged. With
// words 256 and 4096 and d = 3 they become 259 and 4075, and the sum is 5888 both times.
Touched plantCompensatedPair(std::span<uint8_t> sector, std::mt19937_64& random) {
    const auto words = static_cast<uint32_t>(sector.size() / 2);
    for (;;) {
        // The first word is never the sector's last, so its partner at + 2 lies inside too.
        const uint32_t at = 2 * below(random, words - 1);
        auto d = static_cast<int32_t>(1 + below(random, kMaxPairStep));
        if (random() & 1) d = -d;
        const int32_t first = wordAt(sector, at) + d;
        const int32_t second = wordAt(sector, at + 2) - 7 * d;
        // A result outside 16 bits would be cut by setWord and break the balance, so place and
        // step are drawn again. This relies on varied content: where both words are 0xFFFF, no d
        // fits.
        if (first < 0 || first > 0xFFFF || second < 0 || second > 0xFFFF) continue;
        setWord(sector, at, static_cast<uint32_t>(first));
        setWord(sector, at + 2, static_cast<uint32_t>(second));
        return {at, at + 4};
    }
}

// One partition's checksums over one content: each range's result and the
// running state before each of its words, so that a changed content can be
// checksummed from its first changed word on.
struct PartitionSums {
    // Not owned: the partition must outlive this struct. sums and before are indexed like its
    // ranges.
    const Partition* ranges = nullptr;
    std::vector<uint32_t> sums;
    std::vector<std::vector<uint32_t>> before;
};

PartitionSums sumsOf(const Partition& ranges, std::span<const uint8_t> content) {
    PartitionSums p{&ranges, {}, {}};
    for (const SectorRange& r : ranges) {
        std::vector<uint32_t> states(r.length / 2);
        uint32_t sum = 0;
        for (uint32_t w = 0; w < states.size(); ++w) {
            states[w] = sum;
            // Passing the running sum back in continues the checksum, so states[w] covers exactly
            // the words before w.
            sum = blockChecksum(content.subspan(r.offset + 2 * w, 2), sum);
        }
        p.sums.push_back(sum);
        p.before.push_back(std::move(states));
    }
    return p;
}

// Whether some range of the partition checksums differently over changed,
// which differs from the content of p only within touched.
bool partitionSees(const PartitionSums& p, std::span<const uint8_t> changed, Touched touched) {
    for (std::size_t i = 0; i < p.ranges->size(); ++i) {
        const SectorRange& r = (*p.ranges)[i];
        const uint32_t end = r.offset + r.length;
        // Both intervals exclude their end; a range that only borders the touched bytes still has
        // its old checksum.
        if (touched.end <= r.offset || touched.first >= end) continue;
        // Division rounds down to the word holding the first touched byte. For a range at 256 and
        // a touch at 259 the word is 1, so summing resumes at 258 from the state saved after bytes
        // 256 and 257. It must run to the range's end, as only the final sum is kept for
        // comparison.
        const uint32_t word = (std::max(touched.first, r.offset) - r.offset) / 2;
        const uint32_t from = r.offset + 2 * word;
        if (blockChecksum(changed.subspan(from, end - from), p.before[i][word]) != p.sums[i])
            return true;
    }
    return false;
}

// Offsets and lengths must be even because the sums advance by whole words. The offset is compared
// with size first, so that size - r.offset cannot wrap. Gaps and overlaps between ranges are
// accepted.
void checkPartitions(const std::vector<Partition>& partitions, uint32_t size) {
    for (const Partition& partition : partitions)
        for (const SectorRange& r : partition)
            if (r.offset % 2 != 0 || r.length % 2 != 0 || r.offset > size ||
                r.length > size - r.offset)
                throw std::invalid_argument(
                    "range " + std::to_string(r.offset) + "+" + std::to_string(r.length) +
                    " is odd or outside a sector of " + std::to_string(size) + " bytes");
}

}  // namespace

std::string_view differenceName(DifferenceKind kind) {
    switch (kind) {
        case DifferenceKind::OneByte:
            return "one byte";
        case DifferenceKind::TwoBytes:
            return "two bytes";
        case DifferenceKind::Run16:
            return "16-byte run";
        case DifferenceKind::Page:
            return "whole page";
        case DifferenceKind::ShiftedBlock:
            return "shifted block";
        case DifferenceKind::CompensatedPair:
            return "compensated pair";
    }
    return "?";
}

// Returns a half-open interval that covers every changed byte. The trials rely on it twice, to
// limit the checksumming and to undo the change.
Touched plantDifference(DifferenceKind kind, std::span<uint8_t> sector, std::mt19937_64& random) {
    const auto size = static_cast<uint32_t>(sector.size());
    switch (kind) {
        case DifferenceKind::OneByte: {
            const uint32_t at = below(random, size);
            sector[at] ^= nonZero(random);
            return {at, at + 1};
        }
        case DifferenceKind::TwoBytes: {
            const uint32_t a = below(random, size);
            uint32_t b = below(random, size - 1);
            // Drawing from one value fewer and stepping over a gives two distinct places: with a =
            // 5, a draw of 5 becomes 6 and 4 stays. On the same byte the two XORs could cancel
            // out.
            if (b >= a) ++b;
            sector[a] ^= nonZero(random);
            sector[b] ^= nonZero(random);
            return {std::min(a, b), std::max(a, b) + 1};
        }
        case DifferenceKind::Run16: {
            const uint32_t at = below(random, size - kRunLength + 1);
            for (uint32_t i = 0; i < kRunLength; ++i) sector[at + i] ^= nonZero(random);
            return {at, at + kRunLength};
        }
        case DifferenceKind::CompensatedPair:
            return plantCompensatedPair(sector, random);
        case DifferenceKind::Page:
        case DifferenceKind::ShiftedBlock:
            break;
    }
    Touched touched;
    std::vector<uint8_t> before;
    if (kind == DifferenceKind::Page) {
        touched.first = below(random, size / kTrialPageSize) * kTrialPageSize;
        touched.end = touched.first + kTrialPageSize;
        before.assign(sector.begin() + touched.first, sector.begin() + touched.end);
        // An erased page is what a program step cut short leaves.
        const auto page = sector.subspan(touched.first, kTrialPageSize);
        if (random() & 1)
            std::fill(page.begin(), page.end(), 0xFF);
        else
            fillRandom(page, random);
    } else {
        const uint32_t shift = 1 + below(random, kMaxShift);
        // The length runs from shift + 1 to the smaller of kMaxBlockLength and size, so at least
        // one old byte survives the shift. With shift 16 and size 8192 it is 17 to 4096.
        const uint32_t length = shift + 1 + below(random, std::min(kMaxBlockLength, size) - shift);
        touched.first = below(random, size - length + 1);
        touched.end = touched.first + length;
        before.assign(sector.begin() + touched.first, sector.begin() + touched.end);
        shiftBlock(sector.subspan(touched.first, length), shift, random);
    }
    // Rare, but a trial must plant a difference.
    if (std::equal(before.begin(), before.end(), sector.begin() + touched.first))
        sector[touched.first] ^= nonZero(random);
    return touched;
}

// Checks the whole plan first, then runs trials in groups that share one sector size and one
// random content. Each trial plants a difference, asks every partition whether it notices, and
// puts the old bytes back.
TrialCounts runDifferenceTrials(const TrialPlan& plan) {
    if (plan.sectorSizes.empty()) throw std::invalid_argument("no sector sizes");
    std::map<uint32_t, std::vector<Partition>> partitionsBySize;
    for (const uint32_t size : plan.sectorSizes) {
        if (size < kTrialPageSize || size % kTrialPageSize != 0)
            throw std::invalid_argument("a sector is a whole number of pages");
        auto partitions = plan.partitions(size);
        checkPartitions(partitions, size);
        partitionsBySize[size] = std::move(partitions);
    }
    // Misses are counted by position in the list, across all sizes, so each size must supply
    // equally many partitions.
    const std::size_t partitionCount = partitionsBySize.begin()->second.size();
    for (const auto& [size, partitions] : partitionsBySize)
        if (partitions.size() != partitionCount)
            throw std::invalid_argument("every sector size needs the same number of partitions");

    // The generator's sequence is fixed by the standard but uniform_int_distribution's mapping is
    // not, so a seed may give other counts with another standard library.
    std::mt19937_64 random(plan.seed);
    TrialCounts counts;
    counts.partitionMisses.assign(partitionCount, 0);
    std::vector<uint8_t> content;
    std::vector<uint8_t> changed;
    std::vector<PartitionSums> sums;
    while (counts.trials < plan.trials) {
        const uint32_t size =
            plan.sectorSizes[below(random, static_cast<uint32_t>(plan.sectorSizes.size()))];
        content.resize(size);
        fillRandom(content, random);
        changed = content;
        sums.clear();
        for (const Partition& partition : partitionsBySize[size])
            sums.push_back(sumsOf(partition, content));
        // The total is checked here too, so the last group may be short: 100 trials run as 64 and
        // 36.
        for (uint64_t k = 0; k < kTrialsPerContent && counts.trials < plan.trials; ++k) {
            const Touched touched = plantDifference(plan.kind, changed, random);
            bool seen = false;
            // No early exit once one partition has noticed, because each one's misses are counted
            // separately. If only the second of two sees the change, the first gets a miss and
            // falseMatches stays as it is.
            for (std::size_t p = 0; p < sums.size(); ++p) {
                const bool sees = partitionSees(sums[p], changed, touched);
                if (!sees) ++counts.partitionMisses[p];
                seen = seen || sees;
            }
            if (!seen) ++counts.falseMatches;
            ++counts.trials;
            // The next trial needs changed to equal content again, or the saved sums and states
            // would not match it. Restoring the touched bytes is enough and avoids copying the
            // whole sector.
            std::copy(content.begin() + touched.first, content.begin() + touched.end,
                      changed.begin() + touched.first);
        }
    }
    return counts;
}

}  // namespace korvel::kvsim
