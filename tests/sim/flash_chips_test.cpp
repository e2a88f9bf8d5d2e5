// SPDX-License-Identifier: MIT
// kvsim's chip table and the tool's flash table are written apart, so that
// a wrong layout on one side cannot agree with itself; here they must agree
// sector by sector, for every device code.
#include "sim/flash_chips.h"

#include <gtest/gtest.h>

#include "link/flash_table.h"
#include "sim/nor_flash.h"

namespace korvel::kvsim {
namespace {

TEST(FlashChips, AgreeWithTheToolsTableSectorBySector) {
    int devices = 0;
    for (uint32_t code = 0; code <= 0xFFFF; ++code) {
        const uint32_t flashId = 0x00010000 | code;
        const std::vector<uint32_t> sizes = chipSectorSizes(flashId);
        ASSERT_EQ(sizes.size(), flashSectorCount(flashId)) << std::hex << code;
        if (sizes.empty()) continue;
        ++devices;
        const NorFlash flash(flashId);
        for (uint8_t i = 0; i < sizes.size(); ++i) {
            SCOPED_TRACE(testing::Message() << std::hex << code << " sector " << int{i});
            EXPECT_EQ(sizes[i], flashSectorSize(flashId, i));
            EXPECT_EQ(flash.sectorSize(i), flashSectorSize(flashId, i));
            EXPECT_EQ(flash.sectorAddress(i), flashSectorAddress(flashId, i));
        }
        const auto count = static_cast<uint8_t>(sizes.size());
        EXPECT_EQ(kFlashBase + flash.size(), flashSectorAddress(flashId, count));
    }
    EXPECT_EQ(devices, 12);
}

}  // namespace
}  // namespace korvel::kvsim
