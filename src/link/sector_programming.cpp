// SPDX-License-Identifier: MIT
#include "link/sector_programming.h"

#include <algorithm>
#include <span>
#include <vector>

#include "base/output.h"
#include "base/tick_count.h"
#include "link/flash_table.h"
#include "link/loader_commands.h"

namespace korvel {
namespace {

void showStatus(Context& ctx, long sector, long sectorCount, uint32_t total, long remaining,
                uint32_t blockSize, uint32_t startMs, const char* word) {
    const uint32_t elapsed = tickCountMs() - startMs;
    const uint32_t done = total - static_cast<uint32_t>(remaining) + blockSize;
    const int percent =
        total == 0 ? 100 : static_cast<int>(std::min<uint64_t>(uint64_t{done} * 100 / total, 100));
    // Before the first millisecond has passed, show the rate over one.
    const double rate = static_cast<double>(done) / std::max<uint32_t>(elapsed, 1);
    setStatusText(ctx, formatMessage("Sector %li/%li: Transfer %3i%% done (%3.1f kB/s) %s", sector,
                                     sectorCount, percent, rate, word));
}

}  // namespace

int programSectors(Context& ctx, SerialPort& port, const FirmwareImage& image) {
    logMessage(ctx, "- Writing Flash\n");
    const long sectorCount = flashSectorCount(image.flashId);
    const auto total = static_cast<uint32_t>(imageEnd(image));
    long remaining = total;
    ctx.facts.bytesToWrite = total;
    std::size_t readPos = 0;
    setProgressRange(ctx, 0, static_cast<uint16_t>(sectorCount));
    const uint32_t startMs = tickCountMs();
    std::vector<uint8_t> padded;  // a block that reaches past the buffer's end

    for (long i = 0; i < sectorCount; ++i) {
        setProgressPos(ctx, static_cast<int>(i));
        ctx.watchdogCounter = ctx.settings.timeoutFactor * 40;

        const uint8_t index = static_cast<uint8_t>(i);
        const uint32_t sectorSize = flashSectorSize(image.flashId, index);
        uint32_t address = flashSectorAddress(image.flashId, index);
        bool needsErase = isSectorBlank(port, address, sectorSize) == 0;
        if (needsErase && remaining == 0 && ctx.settings.keepUserdata && i != ctx.bupSector) {
            logMessage(ctx, "  Sector %02li data kept!\n", i);
            continue;
        }

        uint32_t sectorLeft = sectorSize;
        bool written = false;
        for (bool first = true; sectorLeft > 0; first = false) {
            const bool erase = first && needsErase;
            // From here on the receiver's flash no longer holds what it did.
            if (erase || remaining > 0) {
                ctx.facts.flashTouched = true;
                written = true;
            }
            if (erase) startErase(port, address);
            const uint32_t blockSize = std::min(kMaxBlockSize, sectorLeft);
            uint32_t sent = 0;
            if (remaining > 0) {
                std::span<const uint8_t> block;
                if (readPos + blockSize <= image.buffer.size()) {
                    block = std::span(image.buffer).subspan(readPos, blockSize);
                } else {
                    padded.assign(blockSize, 0xFF);
                    if (readPos < image.buffer.size())
                        std::copy(image.buffer.begin() + static_cast<std::ptrdiff_t>(readPos),
                                  image.buffer.end(), padded.begin());
                    block = padded;
                }
                // The status line is drawn while the block is still on the
                // line, so a slow front end never holds the line up.
                sent = sendBlock(port, block);
                showStatus(ctx, i, sectorCount, total, remaining, blockSize, startMs, "Transfer");
                if (erase)
                    showStatus(ctx, i, sectorCount, total, remaining, blockSize, startMs, "Erase");
                waitEndMark(port);
                readPos += blockSize & ~1u;
            } else if (erase) {
                showStatus(ctx, i, sectorCount, total, remaining, blockSize, startMs, "Erase");
            }
            if (erase) waitErase(port);
            if (remaining > 0) {
                programBlock(port, address, blockSize);
                const uint32_t programmed = flashChecksum(port, address, blockSize);
                if (programmed != sent) {
                    logMessage(ctx, "  CRC error at 0x%08lx, bs=%li (%08lx!=%08lx)\n",
                               static_cast<unsigned long>(address), static_cast<long>(blockSize),
                               static_cast<unsigned long>(sent),
                               static_cast<unsigned long>(programmed));
                    return 1;
                }
                ctx.facts.bytesWritten +=
                    std::min<uint64_t>(blockSize, static_cast<uint64_t>(remaining));
            }
            address += blockSize;
            sectorLeft -= blockSize;
            remaining = std::max(0L, remaining - static_cast<long>(blockSize));
        }
        if (written) ++ctx.facts.sectorsWritten;
    }
    return 0;
}

}  // namespace korvel
