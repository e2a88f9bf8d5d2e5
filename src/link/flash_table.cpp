// SPDX-License-Identifier: MIT
#include "link/flash_table.h"

#include <array>

namespace korvel {
namespace {

// Answers layout and name queries from two constant tables, the low 16 bits of the identifier
// choosing the device and the high 16 bits the maker. Sector count, size and address all rest on
// the row findDevice returns, and an address is the sum of the sizes before it. No state changes,
// so calls may come in any order.
struct FlashDevice {
    uint16_t code;
    bool topBoot;
    // Includes the four boot sectors, which together fill 64 KiB: 35 means 4 plus 31 main sectors,
    // 2 MiB in all.
    uint8_t sectors;
    const char* typeName;
};

constexpr std::array<FlashDevice, 12> kDevices{{
    {0x0049, false, 35, "16Mbit Bottom"},
    {0x2249, false, 35, "16Mbit Bottom"},
    {0x00C4, true, 35, "16Mbit Top"},
    {0x22C4, true, 35, "16Mbit Top"},
    {0x005B, false, 19, "8Mbit Bottom"},
    {0x225B, false, 19, "8Mbit Bottom"},
    {0x00D7, true, 19, "8Mbit Top"},
    {0x22DA, true, 19, "8Mbit Top"},
    {0x00EF, false, 11, "4Mbit Bottom"},
    {0x22BA, false, 11, "4Mbit Bottom"},
    {0x00EE, true, 11, "4Mbit Top"},
    {0x22B9, true, 11, "4Mbit Top"},
}};

struct FlashMaker {
    uint16_t code;
    const char* name;
};

constexpr std::array<FlashMaker, 3> kMakers{{
    {0x0001, "AMD"},
    {0x0004, "Fujitsu"},
    {0x0020, "ST"},
}};

// Boot-block sizes from the boot end of the device; every later sector is
// 64 KiB.
constexpr std::array<uint32_t, 4> kBootSectorSizes{0x4000, 0x2000, 0x2000, 0x8000};
constexpr uint32_t kMainSectorSize = 0x10000;
constexpr uint32_t kFlashBaseAddress = 0x0A000000;

const FlashDevice* findDevice(uint32_t flashId) {
    const auto code = static_cast<uint16_t>(flashId & 0xFFFF);
    for (const FlashDevice& device : kDevices)
        if (device.code == code) return &device;
    return nullptr;
}

}  // namespace

uint8_t flashSectorCount(uint32_t flashId) {
    const FlashDevice* device = findDevice(flashId);
    return device ? device->sectors : 0;
}

uint32_t flashSectorSize(uint32_t flashId, uint8_t index) {
    const FlashDevice* device = findDevice(flashId);
    if (!device || index >= device->sectors) return 0;
    // A top-boot device has the same sizes in reverse order.
    const unsigned position = device->topBoot ? device->sectors - 1u - index : index;
    // With 35 sectors and top boot, index 34 gives position 0 (0x4000), index 31 position 3
    // (0x8000) and index 30 a main sector.
    return position < kBootSectorSizes.size() ? kBootSectorSizes[position] : kMainSectorSize;
}

// Sectors past the last add 0, so a too large index yields the device's end address, and an
// unknown device yields the base.
uint32_t flashSectorAddress(uint32_t flashId, uint8_t index) {
    uint32_t address = kFlashBaseAddress;
    for (unsigned i = 0; i < index; ++i)
        address += flashSectorSize(flashId, static_cast<uint8_t>(i));
    return address;
}

const char* flashMakerName(uint32_t flashId) {
    const auto code = static_cast<uint16_t>(flashId >> 16);
    for (const FlashMaker& maker : kMakers)
        if (maker.code == code) return maker.name;
    return "Unknown";
}

const char* flashTypeName(uint32_t flashId) {
    const FlashDevice* device = findDevice(flashId);
    return device ? device->typeName : "Unknown";
}

}  // namespace korvel
