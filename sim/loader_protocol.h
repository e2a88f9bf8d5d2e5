// The arithmetic of the loader's side of the wire protocol: the RTC count
// encoding and little-endian answers. The block checksum is the tool's own
// blockChecksum (link/loader_commands.h): both ends must agree on it.
#pragma once

#include <cstdint>
#include <string>

namespace korvel::kvsim {

// Encodes a tick count as the loader reports it: bits 0-14 single ticks,
// bits 16-23 units of 32768 ticks, bits 24-31 units of 1966080 ticks
// (saturating at 255 of those).
uint32_t encodeRtcCount(uint64_t ticks);
// A 32-bit answer as the loader sends it, least significant byte first.
std::string littleEndian32(uint32_t value);

}  // namespace korvel::kvsim
