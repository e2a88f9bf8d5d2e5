// The 512 KiB image of the receiver's flash and the parameter block in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/context.h"

namespace korvel {

inline constexpr uint32_t kFlashBase = 0x0A000000;
inline constexpr std::size_t kParamBlockSize = 168;
inline constexpr std::size_t kProdBlockSize = 64;

enum FirmwareStyle : uint16_t { kStyleNone = 0, kStyleNew = 1, kStyleOld = 2 };

struct FirmwareImage {
    std::vector<uint8_t> buffer;        // kImageSize bytes once allocated; empty = absent
    uint32_t startAddress = 0;          // lowest address read from the file
    uint32_t length = 0;                // highest - lowest + 1
    std::optional<std::size_t> marker;  // buffer offset of the parameter-block marker
    uint16_t style = kStyleNone;
    uint32_t flashId = 0;               // filled by the download before programming
    // Where FirmwareInfo lies (marker + 168) after a new-style load, none after
    // an old-style one; unchanged when no marker was found.
    std::optional<std::size_t> firmwareInfoLocation;
};

// Fills the image from the S3 file and finds the marker pair. Returns 1 when
// a marker pair was found (either style), 0 otherwise, after telling the user.
int loadFirmwareImage(Context& ctx, const std::string& path, FirmwareImage& image);
// Writes length bytes from the buffer's start as S3 records, replacing the
// file atomically: a failed save leaves the old file as it was.
bool saveFirmwareImage(Context& ctx, const std::string& path, const FirmwareImage& image);

}  // namespace korvel
