// SPDX-License-Identifier: MIT
#include "sim/loader_protocol.h"

namespace korvel::kvsim {

// Does the loader's checksum and number conversions by plain arithmetic, keeping no state between
// calls. blockChecksum can go on from an earlier result: passing that as sum gives the checksum of
// the joined data, provided the earlier piece had an even length.
uint32_t blockChecksum(std::span<const uint8_t> data, uint32_t sum) {
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        const uint32_t word = uint32_t{data[i]} * 256 + data[i + 1];
        // uint32_t arithmetic is the 2^32 wrap before the reduction.
        sum = (sum * 7 + word) % kBlockChecksumModulus;
    }
    return sum;
}

uint32_t encodeRtcCount(uint64_t ticks) {
    constexpr uint64_t kMinute = 1966080;
    constexpr uint64_t kSecond = 32768;
    uint64_t minutes = ticks / kMinute;
    uint64_t rest = ticks % kMinute;
    if (minutes > 255) {
        // Past the 8-bit field the count stops at 255 minutes, 59 seconds and 32767 ticks instead
        // of wrapping to a small value.
        minutes = 255;
        rest = kMinute - 1;
    }
    // 2000000 ticks are 1 minute, 1 second and 1152 ticks, giving 0x01010480.
    return static_cast<uint32_t>(minutes << 24 | (rest / kSecond) << 16 | (rest % kSecond));
}

std::string littleEndian32(uint32_t value) {
    std::string bytes(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i) & 0xFF);
    return bytes;
}

uint32_t argumentValue(std::span<const uint8_t, 4> bytes) {
    uint32_t value = 0;
    for (std::size_t i = 4; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

}  // namespace korvel::kvsim
