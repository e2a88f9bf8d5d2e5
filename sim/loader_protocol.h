// SPDX-License-Identifier: MIT
// The arithmetic of the loader's side of the wire protocol: the block
// checksum, the RTC count encoding and little-endian arguments and answers.
// Written apart from the tool's encoders, as the receiver's firmware would
// compute them, so that a fault on either side shows up as a mismatch.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvel::kvsim {

inline constexpr uint32_t kBlockChecksumModulus = 1500450271;

// Folds the data as big-endian 16-bit words into sum:
// ((sum * 7 + word) mod 2^32) mod kBlockChecksumModulus. A trailing odd
// byte is no word.
uint32_t blockChecksum(std::span<const uint8_t> data, uint32_t sum = 0);
// Encodes a tick count as the loader reports it: bits 0-14 single ticks,
// bits 16-23 units of 32768 ticks, bits 24-31 units of 1966080 ticks
// (saturating at 255 of those).
uint32_t encodeRtcCount(uint64_t ticks);
// A 32-bit answer as the loader sends it, least significant byte first.
std::string littleEndian32(uint32_t value);
// A 32-bit argument as the tool sends it, least significant byte first.
uint32_t argumentValue(std::span<const uint8_t, 4> bytes);

}  // namespace korvel::kvsim
