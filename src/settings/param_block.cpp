// SPDX-License-Identifier: MIT
#include "settings/param_block.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace korvel {

// Converts a parameter block and the firmware record between image and host byte order, in place.
// Two constant tables say where the multi-byte fields lie, and one routine reverses each listed
// field, so both public directions run the same code. Nothing in the data notes its current order:
// the caller must keep track, since a second call swaps the fields back. firmwareInfoOf only
// copies, so it has to come after the conversion to host order.
static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");
// Spot checks of the layout the firmware expects.
static_assert(offsetof(ParamBlock, protocolPortC) == 12 && offsetof(ParamBlock, magic) == 16);
// Eight 16-bit fields from offset 20 end at 36; six message bytes and ten reserved ones then reach
// 52.
static_assert(offsetof(ParamBlock, nmeaMessages) == 36 && offsetof(ParamBlock, datum) == 52);
static_assert(offsetof(ParamBlock, lpMode) == 56 && offsetof(ParamBlock, lpOffTime) == 64);
static_assert(offsetof(ParamBlock, altFixed) == 72 && offsetof(ParamBlock, elevMask1800) == 86);
static_assert(offsetof(ParamBlock, count1905) == 94 && offsetof(ParamBlock, navFlags) == 100);
static_assert(offsetof(ParamBlock, reserved104) == 104 && offsetof(ParamBlock, magicEnd) == 164);
static_assert(offsetof(FirmwareInfo, hardware) == 4 && offsetof(FirmwareInfo, capabilities) == 12);

namespace {

// Position and length in bytes, counted from the start of the record being swapped.
struct Field {
    std::size_t offset;
    std::size_t size;
};

#define KORVEL_FIELD(member)                                     \
    Field {                                                      \
        offsetof(ParamBlock, member), sizeof(ParamBlock::member) \
    }

// Every multi-byte field of the block; single bytes and reserved byte areas
// keep their order. The one list serves both directions.
constexpr std::array kBlockFields{
    KORVEL_FIELD(marker),       KORVEL_FIELD(clockWord),    KORVEL_FIELD(marker2),
    KORVEL_FIELD(magic),        KORVEL_FIELD(baudBinary),   KORVEL_FIELD(baudNmea),
    KORVEL_FIELD(baudRtcm),     KORVEL_FIELD(rtcmDataBits), KORVEL_FIELD(rtcmParity),
    KORVEL_FIELD(rtcmStopBits), KORVEL_FIELD(baudUser),     KORVEL_FIELD(outputFlags),
    KORVEL_FIELD(datum),        KORVEL_FIELD(pushToFix),    KORVEL_FIELD(lpMode),
    KORVEL_FIELD(lpOnTime),     KORVEL_FIELD(lpOffTime),    KORVEL_FIELD(altFixed),
    KORVEL_FIELD(elevMask1800), KORVEL_FIELD(elevMaskNav),  KORVEL_FIELD(count1905),
    KORVEL_FIELD(flag1901),     KORVEL_FIELD(altitude1902), KORVEL_FIELD(navFlags),
    KORVEL_FIELD(reserved102),  KORVEL_FIELD(magicEnd),
};

#undef KORVEL_FIELD

// The four reserved bytes in front are not listed, so they keep their image order.
constexpr std::array kInfoFields{
    Field{offsetof(FirmwareInfo, hardware), 4},
    Field{offsetof(FirmwareInfo, version), 4},
    Field{offsetof(FirmwareInfo, capabilities), 4},
};

// Reverses each listed field on a little-endian host; the image is big-endian,
// so a big-endian host has nothing to do. Swapping is its own inverse.
template <std::size_t N>
void swapFields(uint8_t* bytes, const std::array<Field, N>& fields) {
    if constexpr (std::endian::native == std::endian::little) {
        for (const Field& field : fields) {
            // A baud rate of 38400 is 96 00 in the image; reversed to 00 96, a little-endian host
            // reads 0x9600, which is 38400.
            std::reverse(bytes + field.offset, bytes + field.offset + field.size);
        }
    }
}

void convert(ParamBlock& block, std::span<uint8_t> firmwareInfo) {
    swapFields(reinterpret_cast<uint8_t*>(&block), kBlockFields);
    // A shorter span is left untouched, never half converted; in a longer one only the first 16
    // bytes change.
    if (firmwareInfo.size() >= kFirmwareInfoBytes) {
        swapFields(firmwareInfo.data(), kInfoFields);
    }
}

}  // namespace

void paramBlockToHost(ParamBlock& block, std::span<uint8_t> firmwareInfo) {
    convert(block, firmwareInfo);
}

void paramBlockToImage(ParamBlock& block, std::span<uint8_t> firmwareInfo) {
    convert(block, firmwareInfo);
}

std::optional<FirmwareInfo> firmwareInfoOf(std::span<const uint8_t> hostOrderBytes) {
    if (hostOrderBytes.size() < kFirmwareInfoBytes) {
        return std::nullopt;
    }
    FirmwareInfo info;
    // Copying avoids reading 32-bit fields through a byte pointer that may not be aligned for
    // them.
    std::memcpy(&info, hostOrderBytes.data(), sizeof info);
    return info;
}

}  // namespace korvel
