// SPDX-License-Identifier: MIT
// Copies of receivers' production blocks on the station's disk: the only
// place a receiver's serial number, hardware version and calibrated clock
// survive a download that dies after the block's sector has been erased.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "download/context.h"
#include "image/firmware_image.h"

namespace korvel {

// $XDG_STATE_HOME/korvel-dl/prod-blocks, by default under ~/.local/state.
std::filesystem::path prodBlockDirectory();

// A receiver's serial number as part of a file name: the bytes of the
// field up to its first NUL, letters, digits, '-', '_' and '.' kept, any
// other byte as '_', never a leading '.'; "unknown" when nothing is left.
std::string fileSafeSerial(std::span<const uint8_t, kProdBlockSize> block);

// "<serial>_<YYYYMMDD>T<hhmmss>.<mmm>Z.bin" for a block read at the given time.
std::string prodBlockFileName(std::span<const uint8_t, kProdBlockSize> block,
                              std::chrono::system_clock::time_point readAt);

// A block that reads all 0xFF: the receiver has lost it.
bool isErasedProdBlock(std::span<const uint8_t, kProdBlockSize> block);

// Why a block cannot be put back onto a receiver: erased, all zero, or
// without the production block's marker; nullptr for a usable one.
const char* unusableBlockReason(std::span<const uint8_t, kProdBlockSize> block);

// Where a block read now is saved: prodBlockDirectory()/prodBlockFileName.
std::filesystem::path newProdBlockPath(std::span<const uint8_t, kProdBlockSize> block);

// Writes the 64 raw bytes atomically to path, readable by this user alone
// (0600 in 0700 directories); false and *error when it cannot.
bool storeProdBlock(const std::filesystem::path& path,
                    std::span<const uint8_t, kProdBlockSize> block, std::error_code* error);

// storeProdBlock, and logs the file's name; logs why and returns nullopt
// when it cannot.
std::optional<std::filesystem::path> saveProdBlock(Context& ctx,
                                                   std::span<const uint8_t, kProdBlockSize> block);

// Reads a saved block: a regular file of exactly 64 bytes that holds a
// usable block. Logs why and returns nullopt when the file cannot serve.
std::optional<std::array<uint8_t, kProdBlockSize>> readSavedProdBlock(
    Context& ctx, const std::filesystem::path& path);

}  // namespace korvel
