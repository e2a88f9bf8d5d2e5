// SPDX-License-Identifier: MIT
// The receiver's 64-byte production block and its clock value: renewing the
// block read from the receiver, writing block and clock into the firmware
// image, and the check of the real-time-clock oscillator after programming.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "download/context.h"
#include "image/firmware_image.h"
#include "link/line.h"

namespace korvel {

inline constexpr uint32_t kProdBlockMarker = 0x037F1300;
// The first word of an old block whose update counter restarts at 1.
inline constexpr uint32_t kOldProdBlockWord = 0xDF02A005;
inline constexpr uint32_t kDefaultHardwareVersion = 0x161;
inline constexpr int32_t kFallbackClock = 96000;

// The block's fields, decoded from (and encoded to) big-endian bytes.
struct ProdBlock {
    uint32_t marker = 0;                   // offset 0; valid when the top 24 bits are 03 7F 13
    uint32_t hardwareWord = 0;             // offset 4
    uint32_t hardwareVersion = 0;          // offset 8
    uint8_t flag = 0;                      // offset 12
    uint8_t reserved13 = 0;                // offset 13
    uint16_t updateCounter = 0;            // offset 14
    std::array<char, 32> serialNumber{};   // offset 16, zero-terminated unless full
    int32_t clock = 0;                     // offset 48, Hz
    std::array<uint8_t, 12> reserved52{};  // offset 52

    static ProdBlock decode(std::span<const uint8_t, kProdBlockSize> bytes);
    // The marker's top 24 bits are 03 7F 13.
    bool hasMarker() const { return (marker >> 8) == (kProdBlockMarker >> 8); }
    void encode(std::span<uint8_t, kProdBlockSize> bytes) const;
};

bool isValidHardwareVersion(uint32_t version);

// The block as the receiver gave it, for the download's facts: the bytes,
// and the serial number (when the marker is valid), hardware version and
// update counter they hold.
void noteProdBlockRead(Context& ctx, std::span<const uint8_t, kProdBlockSize> bytes);

// The clock value the receiver holds now: its block's when that is in
// range, else the legacy readout.
int32_t heldClock(std::span<const uint8_t, kProdBlockSize> bytes, int32_t legacyClock);

// Renews the block in place and returns the receiver's clock value, asking
// the user when neither the block nor the legacy readout gives a usable
// one. The download's facts get the renewed block's serial number, hardware
// version, update counter before and after, and the clock value.
int32_t processProdBlock(Context& ctx, std::span<uint8_t, kProdBlockSize> block,
                         int32_t legacyClock);

// Copies the block into the 64 bytes in front of the image's marker; false
// when the image has no marker with room in front of it.
bool writeProdBlockToImage(FirmwareImage& image, std::span<const uint8_t, kProdBlockSize> block);
// Writes the clock value big-endian at marker + 4; false without a marker.
bool writeClockWord(FirmwareImage& image, int32_t clock);

// The RTC check around sector programming. startRtcCheck notes the start
// time (steady clock, ms) and starts the count ("j"); finishRtcCheck reads
// the count ("J", 5000 ms time-out, watchdog off), warns about an
// oscillator outside 25..40 kHz and logs the frequency. A missing answer
// ends the check silently.
uint32_t startRtcCheck(Line& port);
void finishRtcCheck(Context& ctx, Line& port, uint32_t t0);
// ticks x 1000 / elapsedMs, truncated; an elapsed time of 0 counts as 1 ms.
long rtcFrequency(int32_t ticks, uint32_t elapsedMs);
// The warning (message box, or exit status 2 in batch mode) and the log line.
void reportRtcFrequency(Context& ctx, long frequency);

}  // namespace korvel
