// SPDX-License-Identifier: MIT
// The 512 KiB image of the receiver's flash and the parameter block in it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/output.h"
#include "image/srecord.h"

namespace korvel {

inline constexpr uint32_t kFlashBase = 0x0A000000;
inline constexpr uint32_t kFirmwareWindowEnd = 0x0AFFFFFF;  // exclusive
inline constexpr std::size_t kParamBlockSize = 168;
inline constexpr std::size_t kProdBlockSize = 64;

// The layout around the parameter-block marker M, as offsets from M.
inline constexpr std::array<uint8_t, 4> kMarkerBytes{0xDE, 0xF0, 0xCA, 0xEC};
inline constexpr std::array<uint8_t, 4> kMagicBytes{0xF1, 0xED, 0x17, 0x35};
inline constexpr std::ptrdiff_t kProdBlockOffset = -64;  // production block area
inline constexpr std::size_t kClockWordOffset = 4;       // big-endian clock word
inline constexpr std::size_t kSecondMarkerOffset = 8;
inline constexpr std::size_t kMagicOffset = 16;  // new-style images only
inline constexpr std::size_t kLastMagicOffset = kParamBlockSize - 4;
inline constexpr std::size_t kFirmwareInfoOffset = kParamBlockSize;
inline constexpr std::size_t kFirmwareInfoSize = 16;

enum FirmwareStyle : uint16_t { kStyleNone = 0, kStyleNew = 1, kStyleOld = 2 };

struct FirmwareImage {
    std::vector<uint8_t> buffer;        // kImageSize bytes once allocated; empty = absent
    uint32_t startAddress = 0;          // lowest address read from the file
    uint32_t length = 0;                // highest - lowest + 1
    std::optional<std::size_t> marker;  // buffer offset of the parameter-block marker
    uint16_t style = kStyleNone;
    uint32_t flashId = 0;  // filled by the download before programming
    // Where FirmwareInfo lies (marker + 168) after a new-style load, none after
    // an old-style one; unchanged when no marker was found.
    std::optional<std::size_t> firmwareInfoLocation;
};

// Fills the image from the S3 file and finds the marker pair. Returns true
// when a marker pair was found (either style), false otherwise, after telling
// the user.
// A load without a marker pair clears marker and style. A new-style block
// whose 168 bytes and FirmwareInfo would not fit in the buffer is passed over.
// A damaged file (malformed lines, records beyond the image, bad checksums
// unless options ignore them) is refused with false after the log has said
// why. A download passes its stop request, which ends the read.
[[nodiscard]] bool loadFirmwareImage(Reporter& out, const std::string& path, FirmwareImage& image,
                                     const S3ReadOptions& options = {});
// Writes the length bytes read from the file (from startAddress on) as S3
// records, replacing the file atomically: a failed save leaves the old file
// as it was.
[[nodiscard]] bool saveFirmwareImage(Reporter& out, const std::string& path,
                                     const FirmwareImage& image);

// Buffer offset one past the last byte the file filled: startAddress -
// kFlashBase + length, within the buffer. An image that starts above the
// flash base reaches that much further than length bytes from the buffer's
// start. For an image without data it is min(length, buffer size).
std::size_t imageEnd(const FirmwareImage& image);

// The size bytes at marker + offset, or an empty span when no marker is set
// or any of them would lie outside the buffer (a marker less than 64 bytes
// into the buffer has no room for the production block in front of it).
std::span<uint8_t> bytesAtMarker(FirmwareImage& image, std::ptrdiff_t offset, std::size_t size);

// The FirmwareInfo bytes of a loaded image, or an empty span when the image
// has none (old style, nothing found) or it would reach past the buffer.
std::span<uint8_t> firmwareInfoBytes(FirmwareImage& image);

}  // namespace korvel
