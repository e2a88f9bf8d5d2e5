// SPDX-License-Identifier: MIT
#include "sim/flash_chips.h"

#include <algorithm>
#include <array>

namespace korvel::kvsim {
namespace {

struct Chip {
    uint16_t deviceCode;
    uint32_t megabits;
    bool bootAtTop;
};

// AMD, Fujitsu and ST parts share these device codes; the manufacturer does
// not change the layout.
constexpr std::array<Chip, 12> kChips{{
    {0x0049, 16, false},
    {0x2249, 16, false},
    {0x00C4, 16, true},
    {0x22C4, 16, true},
    {0x005B, 8, false},
    {0x225B, 8, false},
    {0x00D7, 8, true},
    {0x22DA, 8, true},
    {0x00EF, 4, false},
    {0x22BA, 4, false},
    {0x00EE, 4, true},
    {0x22B9, 4, true},
}};

constexpr uint32_t kBlockSize = 64 * 1024;
// The block at the boot end is split, counted from that end outwards.
constexpr std::array<uint32_t, 4> kBootBlockSplit{16 * 1024, 8 * 1024, 8 * 1024, 32 * 1024};

}  // namespace

std::vector<uint32_t> chipSectorSizes(uint32_t flashId) {
    const auto code = static_cast<uint16_t>(flashId);
    const auto chip = std::find_if(kChips.begin(), kChips.end(),
                                   [code](const Chip& c) { return c.deviceCode == code; });
    if (chip == kChips.end()) return {};
    const uint32_t blocks = chip->megabits * 1024 * 1024 / 8 / kBlockSize;
    std::vector<uint32_t> sizes(kBootBlockSplit.begin(), kBootBlockSplit.end());
    sizes.insert(sizes.end(), blocks - 1, kBlockSize);
    if (chip->bootAtTop) std::reverse(sizes.begin(), sizes.end());
    return sizes;
}

}  // namespace korvel::kvsim
