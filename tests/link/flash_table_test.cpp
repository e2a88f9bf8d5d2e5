// SPDX-License-Identifier: MIT
#include "link/flash_table.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

// Checks the flash geometry lookups, which take a 32-bit id with the maker in the upper half and
// the device code in the lower. Sector addresses start at 0A000000 and grow by the sizes before
// them. A bottom-boot device begins with sectors of 16, 8, 8 and 32 KiB followed by 64 KiB ones,
// and a top-boot device has the same list reversed. The tests go from single worked sectors to
// whole devices and then to ids outside the table.
TEST(FlashTableTest, WorkedLayouts) {
    struct Case {
        uint32_t id;
        uint8_t index;
        uint32_t address, size;
    };
    const Case cases[] = {
        {0x0122BA, 0, 0x0A000000, 0x4000},
        {0x0122BA, 1, 0x0A004000, 0x2000},
        {0x0122BA, 2, 0x0A006000, 0x2000},
        {0x0122BA, 3, 0x0A008000, 0x8000},
        {0x0122BA, 4, 0x0A010000, 0x10000},
        {0x0122BA, 10, 0x0A070000, 0x10000},
        {0x0122B9, 0, 0x0A000000, 0x10000},
        {0x0122B9, 6, 0x0A060000, 0x10000},
        {0x0122B9, 7, 0x0A070000, 0x8000},
        {0x0122B9, 8, 0x0A078000, 0x2000},
        {0x0122B9, 9, 0x0A07A000, 0x2000},
        {0x0122B9, 10, 0x0A07C000, 0x4000},
        {0x0122C4, 34, 0x0A1FC000, 0x4000},
        // Past the last sector: no size, the address is the device's end.
        {0x0122C4, 35, 0x0A200000, 0},
        {0x0122BA, 11, 0x0A080000, 0},
        {0x0122BA, 255, 0x0A080000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.id) + " sector " + std::to_string(c.index));
        EXPECT_EQ(flashSectorAddress(c.id, c.index), c.address);
        EXPECT_EQ(flashSectorSize(c.id, c.index), c.size);
    }
}

// Walks each device from its first sector, so a wrong size or a gap shows at the sector after it.
// For 4 Mbit, 16 + 8 + 8 + 32 KiB and seven times 64 KiB make 0x80000. Two codes can name one type
// without sharing their low byte, such as 00EF and 22BA.
TEST(FlashTableTest, EveryDeviceAddsUpToItsSize) {
    struct Device {
        uint16_t code;
        uint8_t sectors;
        uint32_t total;
        bool topBoot;
        const char* type;
    };
    const Device devices[] = {
        {0x0049, 35, 0x200000, false, "16Mbit Bottom"},
        {0x2249, 35, 0x200000, false, "16Mbit Bottom"},
        {0x00C4, 35, 0x200000, true, "16Mbit Top"},
        {0x22C4, 35, 0x200000, true, "16Mbit Top"},
        {0x005B, 19, 0x100000, false, "8Mbit Bottom"},
        {0x225B, 19, 0x100000, false, "8Mbit Bottom"},
        {0x00D7, 19, 0x100000, true, "8Mbit Top"},
        {0x22DA, 19, 0x100000, true, "8Mbit Top"},
        {0x00EF, 11, 0x80000, false, "4Mbit Bottom"},
        {0x22BA, 11, 0x80000, false, "4Mbit Bottom"},
        {0x00EE, 11, 0x80000, true, "4Mbit Top"},
        {0x22B9, 11, 0x80000, true, "4Mbit Top"},
    };
    for (const Device& d : devices) {
        SCOPED_TRACE(d.type + std::string(" ") + std::to_string(d.code));
        const uint32_t id = 0x00200000u | d.code;
        // Fatal on mismatch, because the loop below runs over the expected count.
        ASSERT_EQ(flashSectorCount(id), d.sectors);
        EXPECT_STREQ(flashTypeName(id), d.type);
        uint32_t sum = 0;
        for (unsigned i = 0; i < d.sectors; ++i) {
            EXPECT_EQ(flashSectorAddress(id, static_cast<uint8_t>(i)), 0x0A000000 + sum);
            sum += flashSectorSize(id, static_cast<uint8_t>(i));
        }
        EXPECT_EQ(sum, d.total);
        // One index past the last sector gives the end of the device, which lets a caller get its
        // total size by subtracting the base.
        EXPECT_EQ(flashSectorAddress(id, d.sectors), 0x0A000000 + d.total);
        // The 16 KiB boot sector sits at the boot end.
        EXPECT_EQ(flashSectorSize(id, d.topBoot ? static_cast<uint8_t>(d.sectors - 1) : 0),
                  0x4000u);
    }
}

// Maker and device are looked up independently, so an unknown maker does not hide a known
// geometry.
TEST(FlashTableTest, NamesAndUnknownCodes) {
    EXPECT_STREQ(flashMakerName(0x000122BA), "AMD");
    EXPECT_STREQ(flashMakerName(0x000422BA), "Fujitsu");
    EXPECT_STREQ(flashMakerName(0x002022BA), "ST");
    // Maker outside the table: full geometry, maker unknown.
    EXPECT_STREQ(flashMakerName(0x00C222BA), "Unknown");
    EXPECT_EQ(flashSectorCount(0x00C222BA), 11);
    EXPECT_STREQ(flashTypeName(0x00C222BA), "4Mbit Bottom");
    // Device outside the table: nothing, whoever made it.
    for (uint32_t id : {0x000122BBu, 0x00010000u, 0x22BA0001u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(flashSectorCount(id), 0);
        EXPECT_EQ(flashSectorSize(id, 0), 0u);
        // With no sectors to add up, the address stays at the base whatever the index, so a caller
        // must check the count or size first.
        EXPECT_EQ(flashSectorAddress(id, 5), 0x0A000000u);
        EXPECT_STREQ(flashTypeName(id), "Unknown");
    }
    EXPECT_STREQ(flashMakerName(0x22BA0001u), "Unknown");
}

}  // namespace
}  // namespace korvel
