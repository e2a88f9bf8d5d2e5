// SPDX-License-Identifier: MIT
// Writes the firmware image into the receiver's flash through the running
// loader, sector by sector, checking every block by checksum.
#pragma once

#include <cstdint>

#include "base/context.h"
#include "image/firmware_image.h"
#include "link/serial_port.h"

namespace korvel {

inline constexpr uint32_t kMaxBlockSize = 0x8000;

// Programs the image's bytes from the flash base up to imageEnd(image).
// 0 when every sector of the device (image.flashId) has been handled, 1 when
// a block's checksum did not match; nothing is sent after a mismatch.
int programSectors(Context& ctx, SerialPort& port, const FirmwareImage& image);

}  // namespace korvel
