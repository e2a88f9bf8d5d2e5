// Motorola S-record files of S3 records.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "app/context.h"

namespace korvel {

inline constexpr uint32_t kImageSize = 0x80000;  // the buffer a reader fills
// A reader splits longer lines; the rest is read as a line of its own.
inline constexpr std::size_t kMaxS3LineLength = 299;
// Data bytes per record the writer emits.
inline constexpr std::size_t kS3BytesPerRecord = 16;

// Places the data bytes of the records whose address lies in [low, high)
// into buffer at offset (address & 0xFFFFF) + i where the buffer still holds
// 0xFF. A byte whose address does not fall into the buffer counted from the
// 1 MiB boundary at or below low (at or beyond the buffer's end, or one that
// would alias into it from a higher megabyte) is never stored nor counted;
// it is reported once per record. Malformed records are reported and stored
// not at all. Returns the lowest address handled and stores highest -
// lowest + 1 in length; returns 0 (and leaves length) when the file cannot be
// opened or read.
uint32_t readS3File(Context& ctx, const std::string& path, std::span<uint8_t> buffer,
                    uint32_t& length, uint32_t low, uint32_t high);

// Writes data as S3 records of 16 bytes from startAddress on, driving the
// progress bar. Returns whether the whole file was written; logs
// "Unable to write %s\n" when it was not.
bool writeS3File(Context& ctx, const std::string& path, std::span<const uint8_t> data,
                 uint32_t startAddress);

}  // namespace korvel
