// SPDX-License-Identifier: MIT
// A small new-style firmware file for GUI tests: recognisable content from
// the flash base with the parameter-block markers and both magic words.
#pragma once

#include <algorithm>
#include <filesystem>
#include <vector>

#include "image/firmware_image.h"
#include "image/srecord.h"

namespace korvel::test {

inline constexpr std::size_t kTestMarkerOffset = 0x400;

// What a test firmware file holds: a sound new-style image, one without the
// parameter-block marker (an outdated firmware), or one whose block lacks its
// closing magic word (a structure packing problem).
enum class TestFirmware { Good, NoMarker, NoEndMagic };

inline bool writeTestFirmware(Context& ctx, const std::filesystem::path& path,
                              std::size_t size = 0x8000, TestFirmware kind = TestFirmware::Good) {
    std::vector<uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
    if (kind != TestFirmware::NoMarker) {
        const auto at = image.begin() + kTestMarkerOffset;
        std::copy(kMarkerBytes.begin(), kMarkerBytes.end(), at);
        const uint8_t clock[4] = {0x00, 0x01, 0x77, 0x00};
        std::copy(clock, clock + 4, at + 4);
        std::copy(kMarkerBytes.begin(), kMarkerBytes.end(), at + kSecondMarkerOffset);
        std::copy(kMagicBytes.begin(), kMagicBytes.end(), at + kMagicOffset);
        if (kind != TestFirmware::NoEndMagic)
            std::copy(kMagicBytes.begin(), kMagicBytes.end(), at + kLastMagicOffset);
    }
    return writeS3File(ctx.reporter, path.string(), image, kFlashBase);
}

}  // namespace korvel::test
