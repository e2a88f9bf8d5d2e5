// The arithmetic of the loader's wire protocol, shared by the loader and its
// image: the block checksum, the RTC count encoding, little-endian numbers.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvel::kvsim {

inline constexpr uint32_t kChecksumModulus = 1500450271;

// Folds big-endian 16-bit words into sum: sum = ((sum * 7 + word) mod 2^32)
// mod 1500450271. A trailing odd byte counts as the high byte of a word
// whose low byte is 0xFF (erased filling).
uint32_t blockChecksum(std::span<const uint8_t> data, uint32_t sum = 0);

// Encodes a tick count as the loader reports it: bits 0-14 single ticks,
// bits 16-23 units of 32768 ticks, bits 24-31 units of 1966080 ticks
// (saturating at 255 of those).
uint32_t encodeRtcCount(uint64_t ticks);
// A 32-bit answer as the loader sends it, least significant byte first.
std::string littleEndian32(uint32_t value);

}  // namespace korvel::kvsim
