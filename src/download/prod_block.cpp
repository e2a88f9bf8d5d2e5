// SPDX-License-Identifier: MIT
#include "download/prod_block.h"

#include <cmath>
#include <cstring>
#include <string>

#include "base/byte_order.h"
#include "base/hex_text.h"
#include "base/ini_file.h"
#include "base/output.h"
#include "base/receiver_text.h"
#include "base/report_failure.h"
#include "base/result_codes.h"
#include "base/tick_count.h"
#include "base/timeouts.h"
#include "link/loader_commands.h"

namespace korvel {
namespace {

// Turns the 64 raw production block bytes into fields and back, renews them for the next firmware,
// and measures the receiver's real-time-clock oscillator. Callers hold the block as bytes; each
// function that needs fields decodes its own copy, and processProdBlock encodes its changes back
// into the caller's span. The clock value it returns is what writeClockWord can place in the
// image, beside the block from writeProdBlockToImage. The RTC check is a pair: the tick count from
// startRtcCheck has to be handed to finishRtcCheck. Results reach the user through the log and the
// shared receiver facts.
constexpr int32_t kPbClockLow = 40000;
constexpr int32_t kPbClockHigh = 150000;
// The narrower range for the clock finally used; a block clock from 40000 to 49999 passes
// isBlockClock but not this one.
constexpr int32_t kClockLow = 50000;
constexpr int32_t kClockHigh = 150000;
constexpr long kRtcLow = 25000;
constexpr long kRtcHigh = 40000;
constexpr std::size_t kClockEntrySize = 128;

// A block's clock value that can be the receiver's.
bool isBlockClock(int32_t clock) {
    return clock >= kPbClockLow && clock <= kPbClockHigh;
}

// The user's clock value; 96000 when the prompt is cancelled.
int32_t askClockValue(Context& ctx) {
    // The text goes in holding 96000 and is read back only after a Yes.
    std::string text = formatMessage("%i", kFallbackClock);
    // Nobody can answer within the watchdog's time: it stays off meanwhile.
    ctx.reporter.watchdog.off();
    const bool ok = askText(ctx.reporter, "Enter Clock Offset", "See the manual for explanation",
                            text, kClockEntrySize, false) == Answer::Yes;
    ctx.reporter.watchdog.off();
    if (!ok) return kFallbackClock;
    const auto clock = static_cast<int32_t>(leadingInteger(text));
    logMessage(ctx.reporter, "  Using %i\n", clock);
    return clock;
}

// The serial number field up to its first NUL, made safe to show.
std::string serialText(const ProdBlock& block) {
    // A serial number that fills all 32 bytes has no NUL, so the search is bounded by the field
    // size.
    const std::size_t length = strnlen(block.serialNumber.data(), block.serialNumber.size());
    return escapeReceiverText(std::string_view(block.serialNumber.data(), length));
}

}  // namespace

// Assembles each number byte by byte, so the result doesn't depend on the host's byte order: bytes
// 01 02 at offset 14 give counter 0x0102, or 258. The fields cover all 64 bytes, reserved ones
// included, so decode followed by encode gives back the same block.
ProdBlock ProdBlock::decode(std::span<const uint8_t, kProdBlockSize> bytes) {
    ProdBlock block;
    block.marker = readBigEndian32(&bytes[0]);
    block.hardwareWord = readBigEndian32(&bytes[4]);
    block.hardwareVersion = readBigEndian32(&bytes[8]);
    block.flag = bytes[12];
    block.reserved13 = bytes[13];
    block.updateCounter = static_cast<uint16_t>(bytes[14] << 8 | bytes[15]);
    std::memcpy(block.serialNumber.data(), &bytes[16], block.serialNumber.size());
    block.clock = static_cast<int32_t>(readBigEndian32(&bytes[48]));
    std::memcpy(block.reserved52.data(), &bytes[52], block.reserved52.size());
    return block;
}

// Must mirror decode offset for offset; a field moved in one and not the other would corrupt the
// block on renewal.
void ProdBlock::encode(std::span<uint8_t, kProdBlockSize> bytes) const {
    writeBigEndian32(&bytes[0], marker);
    writeBigEndian32(&bytes[4], hardwareWord);
    writeBigEndian32(&bytes[8], hardwareVersion);
    bytes[12] = flag;
    bytes[13] = reserved13;
    bytes[14] = static_cast<uint8_t>(updateCounter >> 8);
    bytes[15] = static_cast<uint8_t>(updateCounter);
    std::memcpy(&bytes[16], serialNumber.data(), serialNumber.size());
    writeBigEndian32(&bytes[48], static_cast<uint32_t>(clock));
    std::memcpy(&bytes[52], reserved52.data(), reserved52.size());
}

// The upper 16 bits must be zero, the next byte at most 0x0C and the low byte at most 0xC6, each
// tested separately. So 0x161 passes, while 0x0D00 and 0x01C7 do not.
bool isValidHardwareVersion(uint32_t version) {
    return (version >> 16) == 0 && ((version >> 8) & 0xFF) <= 0x0C && (version & 0xFF) <= 0xC6;
}

// Records the values as read, so it has to run before processProdBlock overwrites the same bytes.
// Without the marker the serial number fact is left as it was, but version and counter are still
// taken.
void noteProdBlockRead(Context& ctx, std::span<const uint8_t, kProdBlockSize> bytes) {
    // The log keeps the 64 bytes themselves: a copy where no saved file can be.
    logMessage(ctx.reporter, "  Production block read: %s\n", hexText(bytes).c_str());
    const ProdBlock block = ProdBlock::decode(bytes);
    ctx.reporter.facts.updateReceiver([&](ReceiverFacts& r) {
        r.prodBlock.assign(bytes.begin(), bytes.end());
        if (block.hasMarker()) r.serialNumber = serialText(block);
        r.hardwareVersionRead = block.hardwareVersion;
        r.updateCounterBefore = block.updateCounter;
    });
    reportReceiver(ctx.reporter);
}

// Applies only the wider block range and asks nobody, so a block clock of 45000 is returned here
// although processProdBlock would turn to the user for it.
int32_t heldClock(std::span<const uint8_t, kProdBlockSize> bytes, int32_t legacyClock) {
    const int32_t clock = ProdBlock::decode(bytes).clock;
    return isBlockClock(clock) ? clock : legacyClock;
}

int32_t processProdBlock(Context& ctx, std::span<uint8_t, kProdBlockSize> bytes,
                         int32_t legacyClock) {
    ProdBlock block = ProdBlock::decode(bytes);
    // Taken before the counter can be reset or increased, so the facts show what the receiver
    // really held.
    const uint16_t counterBefore = block.updateCounter;

    // Without the marker the serial number can't be relied on; a NUL in its first byte makes it
    // read as empty, while the other 31 bytes stay. A block starting with the old word gets
    // counter 1 here and leaves with 2 after the increase below. Other blocks keep their counter.
    if (!block.hasMarker()) {
        block.serialNumber[0] = 0;
        if (block.marker == kOldProdBlockWord) block.updateCounter = 1;
    }
    // hasMarker ignores the low byte, so this also brings a marker such as 037F1305 to the exact
    // value 037F1300.
    block.marker = kProdBlockMarker;
    block.flag = 1;

    // Version and hardware word are replaced together, so a default version isn't paired with the
    // word of a rejected one.
    if (!isValidHardwareVersion(block.hardwareVersion)) {
        block.hardwareVersion = kDefaultHardwareVersion;
        block.hardwareWord = 0;
        logMessage(ctx.reporter, "  Using default for hw version\n");
    }
    logMessage(ctx.reporter, "  HW Version %lx\n",
               static_cast<unsigned long>(block.hardwareVersion));

    // Wraps from 65535 to 1 rather than 0. An erased block, whose counter reads FFFF, therefore
    // also comes out with 1.
    block.updateCounter = block.updateCounter == 0xFFFF ? 1 : block.updateCounter + 1;
    logMessage(ctx.reporter, "  Update Counter %li\n", static_cast<long>(block.updateCounter));

    // Kept apart from block.clock, which still holds the value read when the legacy line logs
    // both.
    int32_t clock = block.clock;
    if (isBlockClock(clock)) {
        logMessage(ctx.reporter, "  Using PB Clock %li\n", static_cast<long>(clock));
    } else {
        clock = legacyClock;
        logMessage(ctx.reporter, "  Using Legacy Clock %li (was %li)\n", static_cast<long>(clock),
                   static_cast<long>(block.clock));
    }
    // Tests whichever value was chosen above. A block clock of 45000 fails here and leads to the
    // question without the legacy readout being tried; a legacy readout of 0 does the same.
    if (clock < kClockLow || clock > kClockHigh) {
        logMessage(ctx.reporter, "  No! Using Fixed Clock %li\n  Ask User\n",
                   static_cast<long>(kFallbackClock));
        clock = askClockValue(ctx);
    }
    block.clock = clock;

    const std::string serial = serialText(block);
    logMessage(ctx.reporter, "  S# '%s'\n", serial.c_str());
    // The block written is the one the unit carries from now on.
    ctx.reporter.facts.updateReceiver([&](ReceiverFacts& r) {
        r.serialNumber = serial;
        r.hardwareVersionWritten = block.hardwareVersion;
        r.updateCounterBefore = counterBefore;
        r.updateCounterAfter = block.updateCounter;
        r.clock = clock;
    });
    reportReceiver(ctx.reporter);

    // The caller's bytes change only here, so an exception thrown earlier, during the prompt for
    // instance, leaves them as read.
    block.encode(bytes);
    return clock;
}

// The area comes back empty when the 64 bytes don't fit, and the image is then left unchanged.
bool writeProdBlockToImage(FirmwareImage& image, std::span<const uint8_t, kProdBlockSize> block) {
    const std::span<uint8_t> area = bytesAtMarker(image, kProdBlockOffset, kProdBlockSize);
    if (area.empty()) return false;
    std::memcpy(area.data(), block.data(), block.size());
    return true;
}

bool writeClockWord(FirmwareImage& image, int32_t clock) {
    const std::span<uint8_t> word = bytesAtMarker(image, kClockWordOffset, 4);
    if (word.empty()) return false;
    writeBigEndian32(word.data(), static_cast<uint32_t>(clock));
    return true;
}

// The time is taken before the command goes out, so sending it counts towards the measured
// interval.
uint32_t startRtcCheck(Line& port) {
    const uint32_t t0 = tickCountMs();
    startRtcMeasure(port);
    return t0;
}

// Multiplying as double avoids 32-bit overflow, which 3276800 ticks x 1000 would cause. For
// example, 327680 ticks in 10000 ms give 32768 Hz.
long rtcFrequency(int32_t ticks, uint32_t elapsedMs) {
    const double f = static_cast<double>(ticks) * 1000.0 / std::max<uint32_t>(elapsedMs, 1);
    return static_cast<long>(std::trunc(f));
}

// The limits are in Hz and inclusive, but the warning shows kHz: 24999 warns as 24.999000, 25000
// does not. The log line is written in both cases.
void reportRtcFrequency(Context& ctx, long frequency) {
    if (frequency < kRtcLow || frequency > kRtcHigh) {
        const std::string text = formatMessage(
            "Your GPS receiver has an uncalibrated RTC oscillator.\nThe Frequency is %f kHz\n",
            static_cast<double>(frequency) / 1000.0);
        ctx.reporter.facts.rtcUncalibrated = true;
        reportFailure(ctx.reporter, {.text = text,
                                     .caption = "RTC Oscillator",
                                     .icon = MessageIcon::Error,
                                     .ownedByMainWindow = false});
    }
    logMessage(ctx.reporter, "  RTC frequency: %li\n", frequency);
}

void finishRtcCheck(Context& ctx, Line& port, uint32_t t0) {
    ctx.reporter.watchdog.off();
    // Taken before the read, so the wait for the answer, up to its time-out, doesn't lengthen the
    // interval and lower the frequency.
    const uint32_t t1 = tickCountMs();
    int32_t ticks = 0;
    if (readRtcMeasure(port, ticks, kRtcReadTimeout) != 0) return;
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFF00 to 0x100 is 512
    // ms.
    reportRtcFrequency(ctx, rtcFrequency(ticks, t1 - t0));
}

}  // namespace korvel
