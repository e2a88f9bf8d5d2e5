// SPDX-License-Identifier: MIT
// One edit of the parameter block of a loaded firmware image, as the
// download (AdjustSettings) and the Download Settings dialog's editing both
// make it: the block is copied out of the image and converted to host order
// with a copy of the FirmwareInfo behind it, the editor changes the copy,
// and only a commit converts it back and copies it into the image.
#pragma once

#include <optional>
#include <span>

#include "image/firmware_image.h"
#include "settings/param_block.h"

namespace korvel {

class FirmwareEditSession {
  public:
    // None when the image holds no parameter block with its end magic in
    // place at the marker (a structure packing problem); the image is then
    // left as it was.
    [[nodiscard]] static std::optional<FirmwareEditSession> open(FirmwareImage& image);

    // What the editor works on; it refers to this session's copy, so the
    // session must outlive the edit.
    [[nodiscard]] EditedBlock edited() { return EditedBlock{block_, info_}; }

    // Writes the edited block into the image in image order. Until then the
    // image, its FirmwareInfo included, is not touched: an edit that is given
    // up needs nothing undone.
    void commit();

  private:
    explicit FirmwareEditSession(std::span<uint8_t> blockInImage) : blockInImage_(blockInImage) {}

    std::span<uint8_t> blockInImage_;
    ParamBlock block_{};
    std::optional<FirmwareInfo> info_;
};

}  // namespace korvel
