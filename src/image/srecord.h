// SPDX-License-Identifier: MIT
// Motorola S-record files of S3 records.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/cancel_token.h"
#include "base/output.h"

namespace korvel {

inline constexpr uint32_t kImageSize = 0x80000;  // the buffer a reader fills
// A reader splits longer lines; the rest is read as a line of its own.
inline constexpr std::size_t kMaxS3LineLength = 299;
// Data bytes per record the writer emits.
inline constexpr std::size_t kS3BytesPerRecord = 16;
// Far more than any image: 512 KiB in records of one byte each take about
// 9 MiB. A larger "file" is not one, and reading it would only take time.
inline constexpr std::size_t kMaxS3FileSize = std::size_t{64} << 20;

struct S3ReadOptions {
    // Checked every few thousand lines: a stop ends the read with
    // DownloadCancelled. None outside a download.
    const CancelToken* stop = nullptr;
    // A record whose checksum does not match is stored with a warning
    // instead of counting as damage (converters that never wrote them right).
    bool ignoreChecksums = false;
};

// What a read found wrong with the file; each such line is logged as read.
struct S3Damage {
    unsigned malformedLines = 0;      // "Bad record" and split lines
    unsigned recordsBeyondImage = 0;  // data bytes that could not be stored
    unsigned checksumMismatches = 0;  // not counted when ignored
    // The file held no S3 record at all: what it looks like instead.
    const char* lookalike = nullptr;
    // Why the file could not be read at all; empty when it was read.
    std::string unreadable;
    bool any() const {
        return lookalike || malformedLines + recordsBeyondImage + checksumMismatches > 0;
    }
};

// Places the data bytes of the records whose address lies in [low, high)
// into buffer at offset (address & 0xFFFFF) + i where the buffer still holds
// 0xFF. A byte whose address does not fall into the buffer counted from the
// 1 MiB boundary at or below low (at or beyond the buffer's end, or one that
// would alias into it from a higher megabyte) is never stored nor counted;
// it is reported once per record. Malformed records (a line holding a NUL
// byte included) and records whose checksum does not match are reported and
// stored not at all. Returns the lowest address handled and stores highest -
// lowest + 1 in length; returns none (and leaves length) when the file cannot
// be opened or read, is not a regular file (a FIFO or a device never ends) or is
// larger than kMaxS3FileSize. What was wrong is added up in damage.
[[nodiscard]] std::optional<uint32_t> readS3File(Reporter& out, const std::string& path,
                                                 std::span<uint8_t> buffer, uint32_t& length,
                                                 uint32_t low, uint32_t high,
                                                 const S3ReadOptions& options = {},
                                                 S3Damage* damage = nullptr);

// The one line that says why a damaged file is refused: "fw.hex holds no
// S3 records; it looks like Intel HEX" or "Damaged firmware file refused:
// 2 malformed lines". Empty for a file without damage. what names the
// file's kind ("firmware file", "loader file").
std::string damageText(const std::string& path, const char* what, const S3Damage& damage);

// Logs damageText and returns true, or returns false for a file without
// damage.
[[nodiscard]] bool refuseDamagedFile(Reporter& out, const std::string& path, const char* what,
                                     const S3Damage& damage);

// Writes data as S3 records of 16 bytes from startAddress on, driving the
// progress bar, after an S0 header record holding header when one is given.
// Returns whether the whole file was written; logs "Unable to write %s\n"
// when it was not.
bool writeS3File(Reporter& out, const std::string& path, std::span<const uint8_t> data,
                 uint32_t startAddress, std::string_view header = {});

// The text of the file's S0 header record, when its first line is one.
std::optional<std::string> readS0Header(const std::string& path);

}  // namespace korvel
