// Motorola S-record files of S3 records.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "app/context.h"

namespace korvel {

inline constexpr uint32_t kImageSize = 0x80000;  // the buffer a reader fills

// Places the data bytes of the records whose address lies in [low, high)
// into buffer at offset (address & 0xFFFFF) + i (never at or beyond the
// buffer's end), where the buffer still holds 0xFF. Returns the lowest
// address handled and stores highest - lowest + 1 in length; returns 0 (and
// leaves length) when the file cannot be opened.
uint32_t readS3File(Context& ctx, const std::string& path, std::span<uint8_t> buffer,
                    uint32_t& length, uint32_t low, uint32_t high);

// Writes data as S3 records of 16 bytes from startAddress on, driving the
// progress bar. Returns whether the whole file was written.
bool writeS3File(Context& ctx, const std::string& path, std::span<const uint8_t> data,
                 uint32_t startAddress);

}  // namespace korvel
