// SPDX-License-Identifier: MIT
// The flash loader's byte command set: one or two ASCII letters, 32-bit
// arguments as 4 bytes least significant first, fixed-size answers and the
// end mark "%". Each operation is one command exchange on the loader link.
// A query reads its answer with the time-out it is given; every wait for an
// end mark or another mark waits without one, past any other bytes, until
// the mark comes (a stop or a lost line ends it). Without a line nothing is
// sent and no answer is waited for: a query then gives none, a command
// returns at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "link/line.h"

namespace korvel {

inline constexpr char kLoaderEndMark = '%';
inline constexpr uint32_t kBlockChecksumModulus = 1500450271;
// readRtcMeasure's result when no answer arrived within its time-out.
inline constexpr int kRtcAbsent = 2000;

// One step of the block checksum: the multiplication and addition wrap at
// 32 bits before the reduction.
constexpr uint32_t blockChecksum(uint32_t sum, uint16_t word) {
    return (sum * 7u + word) % kBlockChecksumModulus;
}
// The block checksum over big-endian 16-bit words, continuing from sum. A
// trailing odd byte is not part of any word and is left out.
uint32_t blockChecksum(std::span<const uint8_t> data, uint32_t sum = 0);

// The pieces every exchange is built from, also for the inline exchanges
// of the loader start-up and the download worker.
void writeLoaderCommand(Line& port, std::string_view command);
// Reads single bytes until one of marks arrives, discarding any other byte;
// returns the mark.
char waitForLoaderMark(Line& port, std::string_view marks);
// Waits for the end mark "%".
void waitEndMark(Line& port);
// A text of the "B" answer: single bytes, each read with the time-out, up to
// a zero byte or a read that returns nothing; only the first keep characters
// are kept, the rest is read and dropped.
std::string readLoaderText(Line& port, std::size_t keep, ReadTimeout timeout);

// The queries give none when the answer came short within the time-out of
// its read (the end mark is then not awaited).
[[nodiscard]] std::optional<int32_t> readLegacyClock(Line& port, ReadTimeout timeout);  // "C"
[[nodiscard]] std::optional<uint32_t> readFlashId(Line& port, ReadTimeout timeout);     // "Ei"
[[nodiscard]] std::optional<uint32_t> readProdBlockAddress(Line& port,
                                                           ReadTimeout timeout);  // "Ep"
[[nodiscard]] std::optional<uint32_t> readBupAddress(Line& port, uint32_t address, uint32_t length,
                                                     ReadTimeout timeout);  // "Eb"
// "Es": true only for a whole answer that says blank.
[[nodiscard]] bool isSectorBlank(Line& port, uint32_t address, uint32_t length,
                                 ReadTimeout timeout);
void eraseSector(Line& port, uint32_t address);  // "Ee"
void startRtcMeasure(Line& port);                // "j"
void startErase(Line& port, uint32_t address);   // "EE"
// "Ef": sends the block and returns its checksum, computed while sending.
// An odd length is cut to the even length below it, header and data alike.
uint32_t transferBlock(Line& port, std::span<const uint8_t> data);
// The sending half of transferBlock: returns once the driver has taken the
// command and the data, without waiting for the end mark, so the caller can
// do its own work while the block is still on the line.
uint32_t sendBlock(Line& port, std::span<const uint8_t> data);
void waitErase(Line& port);                                        // "EW"
void programBlock(Line& port, uint32_t address, uint32_t length);  // "Ec"
// "ES": the loader's checksum of the range; none when the answer came short,
// which must never pass for a checksum that happens to be 0.
[[nodiscard]] std::optional<uint32_t> flashChecksum(Line& port, uint32_t address, uint32_t length,
                                                    ReadTimeout timeout);
// "J": 0 and the decoded tick count, or kRtcAbsent when fewer than the 8
// answer characters arrived within the time-out (the end mark is then not
// awaited).
int readRtcMeasure(Line& port, int32_t& ticks, ReadTimeout timeout);

// The RTC answer's hexadecimal characters as a number; a character that is
// not a hexadecimal digit ends the number, as a scanf conversion would.
uint32_t parseRtcAnswer(std::string_view text);
// Bits 0-14 single ticks, bit 15 ignored, bits 16-23 units of 32768 ticks,
// bits 24-31 units of 60 x 32768 ticks.
constexpr int32_t decodeRtcCount(uint32_t a) {
    return static_cast<int32_t>((a & 0x7FFFu) + ((a & 0xFF0000u) >> 1) + (a >> 24) * 0x1E0000u);
}

}  // namespace korvel
