// SPDX-License-Identifier: MIT
// Writes the firmware image into the receiver's flash through the running
// loader, sector by sector, checking every block by checksum; with
// SkipUnchanged, a sector that already holds what writing would leave there
// is left alone.
#pragma once

#include <cstdint>
#include <vector>

#include "base/output.h"
#include "image/firmware_image.h"
#include "link/line.h"

namespace korvel {

inline constexpr uint32_t kMaxBlockSize = 0x8000;
inline constexpr uint32_t kComparePieceSize = 0x1000;
inline constexpr uint32_t kComparePieceShift = 2;

// A range of flash the loader checksums.
struct FlashRange {
    uint32_t address = 0;
    uint32_t length = 0;
    bool operator==(const FlashRange&) const = default;
};

// The ranges by which a sector is compared with what writing would leave in
// it, in the order they are asked for: first the whole range, so that a
// changed sector costs one exchange, then pieces of at most 4 KiB whose
// borders lie 2 bytes past the 4 KiB grid. A difference whose checksums
// collide over the whole range shows in a piece, and one that collides in a
// piece shows over the whole; a sector is skipped only when all match.
std::vector<FlashRange> comparisonRanges(uint32_t address, uint32_t length);

// What a download asks of programming, fixed before it starts.
struct ProgrammingPlan {
    // The sector the loader keeps its BUP in: never kept for user data.
    long reservedSector = -1;
    bool keepUserData = false;   // sectors beyond the image keep their data
    bool skipUnchanged = false;  // a sector that already holds its image is left alone
};

// Programs the image's bytes from the flash base up to imageEnd(image).
// 0 when every sector of the device (image.flashId) has been handled, 1 when
// a block's checksum did not match; nothing is sent after a mismatch. Every
// read waits for all its bytes: the watchdog bounds a sector.
int programSectors(Reporter& out, Line& port, const FirmwareImage& image,
                   const ProgrammingPlan& plan);

// Compares every sector with what programSectors would leave in it, as
// skipUnchanged does, and sends no erase and no write: one log line per
// sector ("equal", "differs", or "data kept" for user data a download keeps)
// and a closing line. The indexes of the sectors that differ.
std::vector<long> verifySectors(Reporter& out, Line& port, const FirmwareImage& image,
                                const ProgrammingPlan& plan);

}  // namespace korvel
