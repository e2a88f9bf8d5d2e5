// SPDX-License-Identifier: MIT
// What a flash dump holds after a download, for people and for checks: where
// the firmware's parameter block is, the production block in front of it,
// the clock word, and whether the rest equals a firmware file byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace korvel::kvsim {

struct FlashReport {
    std::string text;  // a few lines for the demo's output
    bool ok = false;   // new-style image, valid production block, clock word
                       // equal to the block's clock, firmware equal elsewhere
};

// flash starts at the flash base. firmware, when given, is the image the
// download wrote (from the flash base, as loaded from the S3 file).
FlashReport describeFlash(std::span<const uint8_t> flash,
                          std::optional<std::span<const uint8_t>> firmware);

// Reads a flash dump and, when firmwarePath is not empty, the S3 file.
FlashReport describeFlashFiles(const std::string& flashPath, const std::string& firmwarePath);

}  // namespace korvel::kvsim
