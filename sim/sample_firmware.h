// SPDX-License-Identifier: MIT
// A new-style firmware image made by our own code, for the demo, the tests
// and the benchmark: generated "code" with the sample parameter block and its
// FirmwareInfo, and an empty production block area in front of the marker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvel::kvsim {

// The parameter-block marker sits this far into the image; the simulated
// receiver's production block address defaults to the 64 bytes before it.
inline constexpr std::size_t kSampleMarkerOffset = 0x400;
inline constexpr std::size_t kSampleFirmwareSize = 0x80000;

// The image from the flash base on. size is at least large enough for the
// parameter block and at most 512 KiB.
std::vector<uint8_t> makeSampleFirmware(std::size_t size = kSampleFirmwareSize, uint32_t seed = 1);

// Writes it as an S3 file with an info line, as a firmware build would.
bool writeSampleFirmware(const std::string& path, std::size_t size = kSampleFirmwareSize,
                         uint32_t seed = 1);

}  // namespace korvel::kvsim
