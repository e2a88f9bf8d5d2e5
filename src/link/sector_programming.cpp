// SPDX-License-Identifier: MIT
#include "link/sector_programming.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/output.h"
#include "base/tick_count.h"
#include "base/timeouts.h"
#include "link/flash_table.h"
#include "link/loader_commands.h"

namespace korvel {
namespace {

// One call of programSectors.
struct Programming {
    Programming(Reporter& o, Line& p, const FirmwareImage& i, const ProgrammingPlan& pl)
        : out(o), port(p), image(i), plan(pl) {}

    Reporter& out;
    Line& port;
    const FirmwareImage& image;
    const ProgrammingPlan& plan;
    long sectorCount = 0;
    uint32_t base = 0;            // sector 0, where the image's first byte goes
    uint32_t total = 0;           // image bytes to program, from the base
    uint32_t startMs = 0;         // for the rate the status line shows
    std::vector<uint8_t> padded;  // a block that reaches past the buffer's end
    std::string skipped;          // " 01 02" for the closing line
    uint32_t skippedCount = 0;
};

struct Sector {
    long index = 0;
    uint32_t address = 0;
    uint32_t size = 0;
    bool needsErase = false;  // it holds data
};

// Image bytes still to program when the walk has reached address; the walk
// goes from the base up, so this is all the state it needs.
uint32_t imageLeft(const Programming& run, uint32_t address) {
    const uint32_t offset = address - run.base;
    return offset < run.total ? run.total - offset : 0;
}

// Calls block(address, size) for each block of the sector, in order, while
// it returns true; false when one returned false.
template <class Block>
bool forEachBlock(const Sector& sector, Block block) {
    for (uint32_t offset = 0; offset < sector.size;) {
        const uint32_t size = std::min(kMaxBlockSize, sector.size - offset);
        if (!block(sector.address + offset, size)) return false;
        offset += size;
    }
    return true;
}

// The image's bytes for a block; past the buffer's end, erased flash.
std::span<const uint8_t> imageBytes(Programming& run, uint32_t address, uint32_t size) {
    const std::size_t from = address - run.base;
    const std::vector<uint8_t>& buffer = run.image.buffer;
    if (from + size <= buffer.size()) return std::span(buffer).subspan(from, size);
    run.padded.assign(size, 0xFF);
    if (from < buffer.size())
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(from), buffer.end(),
                  run.padded.begin());
    return run.padded;
}

void showStatus(const Programming& run, long sector, uint32_t address, uint32_t blockSize,
                Progress::Phase phase) {
    // The word after the rate says only that the flash is erasing meanwhile.
    const char* word = phase == Progress::Phase::Erasing ? " Erase" : "";
    setProgressSector(run.out, phase, static_cast<uint32_t>(sector));
    const uint32_t elapsed = tickCountMs() - run.startMs;
    const uint32_t done = run.total - imageLeft(run, address) + blockSize;
    const int percent =
        run.total == 0
            ? 100
            : static_cast<int>(std::min<uint64_t>(uint64_t{done} * 100 / run.total, 100));
    // Before the first millisecond has passed, show the rate over one.
    const double rate = static_cast<double>(done) / std::max<uint32_t>(elapsed, 1);
    setStatusText(run.out, formatMessage("Sector %li/%li: Transfer %3i%% done (%3.1f kB/s)%s",
                                         sector, run.sectorCount, percent, rate, word));
}

// Sends the block, while the flash may still be erasing; its checksum.
uint32_t sendImageBlock(Programming& run, long sector, uint32_t address, uint32_t size,
                        bool erase) {
    const uint32_t sent = sendBlock(run.port, imageBytes(run, address, size));
    // The status line is drawn while the block is still on the line, so a
    // slow front end never holds the line up.
    showStatus(run, sector, address, size, Progress::Phase::Transferring);
    if (erase) showStatus(run, sector, address, size, Progress::Phase::Erasing);
    waitEndMark(run.port);
    return sent;
}

// Programs the block the loader holds and compares the flash's checksum
// with the one of the data sent.
bool programAndVerify(Programming& run, long sector, uint32_t address, uint32_t size,
                      uint32_t sent) {
    setProgressSector(run.out, Progress::Phase::Programming, static_cast<uint32_t>(sector));
    programBlock(run.port, address, size);
    setProgressSector(run.out, Progress::Phase::Verifying, static_cast<uint32_t>(sector));
    const std::optional<uint32_t> programmed = flashChecksum(run.port, address, size, kWaitForAll);
    if (programmed != sent) {
        logMessage(run.out, "  CRC error at 0x%08lx, bs=%li (%08lx!=%08lx)\n",
                   static_cast<unsigned long>(address), static_cast<long>(size),
                   static_cast<unsigned long>(sent),
                   static_cast<unsigned long>(programmed.value_or(0)));
        return false;
    }
    addBytesWritten(run.out, std::min(size, imageLeft(run, address)));
    return true;
}

// The erase of a sector's first block overlaps the block's transfer.
bool writeBlock(Programming& run, long sector, uint32_t address, uint32_t size, bool erase) {
    if (erase) startErase(run.port, address);
    const bool program = imageLeft(run, address) > 0;
    uint32_t sent = 0;
    if (program)
        sent = sendImageBlock(run, sector, address, size, erase);
    else if (erase)
        showStatus(run, sector, address, size, Progress::Phase::Erasing);
    if (erase) waitErase(run.port);
    return !program || programAndVerify(run, sector, address, size, sent);
}

bool writeSector(Programming& run, const Sector& sector) {
    bool written = false;
    const bool complete = forEachBlock(sector, [&](uint32_t address, uint32_t size) {
        const bool erase = address == sector.address && sector.needsErase;
        // From here on the receiver's flash no longer holds what it did.
        if (erase || imageLeft(run, address) > 0) {
            run.out.facts.flashTouched = true;
            written = true;
        }
        return writeBlock(run, sector.index, address, size, erase);
    });
    if (complete && written) ++run.out.facts.sectorsWritten;
    return complete;
}

bool keepsUserData(const Programming& run, const Sector& sector) {
    return sector.needsErase && imageLeft(run, sector.address) == 0 && run.plan.keepUserData &&
           sector.index != run.plan.reservedSector;
}

// What the sector holds once written: the blocks that start while image
// bytes remain come from the image, the others are erased.
std::vector<uint8_t> contentAfterWriting(Programming& run, const Sector& sector) {
    std::vector<uint8_t> content(sector.size, 0xFF);
    forEachBlock(sector, [&](uint32_t address, uint32_t size) {
        if (imageLeft(run, address) > 0) {
            const std::span<const uint8_t> bytes = imageBytes(run, address, size);
            std::copy(bytes.begin(), bytes.end(), content.begin() + (address - sector.address));
        }
        return true;
    });
    return content;
}

// Whether the sector already holds what writing it would leave there. A
// blank sector has been compared exactly by the blank test; any other is
// compared by the loader's checksums, asked for until one differs.
bool holdsItsImage(Programming& run, const Sector& sector) {
    const std::vector<uint8_t> content = contentAfterWriting(run, sector);
    if (!sector.needsErase)
        return std::all_of(content.begin(), content.end(), [](uint8_t b) { return b == 0xFF; });
    for (const FlashRange& range : comparisonRanges(sector.address, sector.size)) {
        const auto expected =
            std::span(content).subspan(range.address - sector.address, range.length);
        if (flashChecksum(run.port, range.address, range.length, kWaitForAll) !=
            blockChecksum(expected))
            return false;
    }
    return true;
}

void skipSector(Programming& run, const Sector& sector) {
    // A checksum cannot see differences made against it: the line says what
    // the sector was compared by.
    logMessage(run.out, "  Sector %02li unchanged (%s), skipped\n", sector.index,
               sector.needsErase ? "compared by checksum" : "blank");
    run.skipped += formatMessage(" %02li", sector.index);
    ++run.skippedCount;
    ++run.out.facts.sectorsSkipped;
    // The progress counts what is sent, and this sector's bytes are not.
    forEachBlock(sector, [&](uint32_t address, uint32_t size) {
        run.out.facts.bytesToWrite -= std::min(size, imageLeft(run, address));
        return true;
    });
}

Sector blankTested(Programming& run, long index) {
    Sector sector;
    sector.index = index;
    const auto i = static_cast<uint8_t>(index);
    sector.address = flashSectorAddress(run.image.flashId, i);
    sector.size = flashSectorSize(run.image.flashId, i);
    sector.needsErase = isSectorBlank(run.port, sector.address, sector.size, kWaitForAll) == 0;
    return sector;
}

// One sector from the blank test to its last block; false on a mismatch.
bool handleSector(Programming& run, long index, bool skipUnchanged) {
    setProgressPos(run.out, static_cast<int>(index));
    run.out.watchdog.arm(kWatchdogPerSector);
    const Sector sector = blankTested(run, index);
    if (keepsUserData(run, sector)) {
        logMessage(run.out, "  Sector %02li data kept!\n", index);
        return true;
    }
    // Only sectors that receive image bytes are compared: any other is
    // erased when it holds data and left alone when it is blank, as always.
    if (skipUnchanged && imageLeft(run, sector.address) > 0) {
        // Otherwise the line would still name the last sector written.
        setProgressSector(run.out, Progress::Phase::Comparing, static_cast<uint32_t>(index));
        setStatusText(run.out, formatMessage("Sector %li/%li: Compare", index, run.sectorCount));
        if (holdsItsImage(run, sector)) {
            skipSector(run, sector);
            return true;
        }
    }
    return writeSector(run, sector);
}

}  // namespace

std::vector<FlashRange> comparisonRanges(uint32_t address, uint32_t length) {
    std::vector<FlashRange> ranges{{address, length}};
    uint32_t border = std::min(kComparePieceShift, length);
    ranges.push_back({address, border});
    while (border < length) {
        const uint32_t piece = std::min(kComparePieceSize, length - border);
        ranges.push_back({address + border, piece});
        border += piece;
    }
    return ranges;
}

namespace {

void startWalk(Programming& run) {
    run.sectorCount = flashSectorCount(run.image.flashId);
    run.base = flashSectorAddress(run.image.flashId, 0);
    run.total = static_cast<uint32_t>(imageEnd(run.image));
    run.startMs = tickCountMs();
}

}  // namespace

std::vector<long> verifySectors(Reporter& out, Line& port, const FirmwareImage& image,
                                const ProgrammingPlan& plan) {
    logMessage(out, "- Verifying Flash\n");
    Programming run(out, port, image, plan);
    startWalk(run);
    setProgressRange(out, Progress::Phase::Comparing, 0, static_cast<uint16_t>(run.sectorCount));
    std::vector<long> differing;
    std::string list;
    for (long i = 0; i < run.sectorCount; ++i) {
        setProgressPos(out, static_cast<int>(i));
        out.watchdog.arm(kWatchdogPerSector);
        setProgressSector(out, Progress::Phase::Comparing, static_cast<uint32_t>(i));
        setStatusText(out, formatMessage("Sector %li/%li: Compare", i, run.sectorCount));
        const Sector sector = blankTested(run, i);
        if (keepsUserData(run, sector)) {
            logMessage(out, "  Sector %02li data kept\n", i);
            continue;
        }
        const bool equal = holdsItsImage(run, sector);
        logMessage(out, "  Sector %02li %s\n", i, equal ? "equal" : "differs");
        if (equal) continue;
        differing.push_back(i);
        list += formatMessage(" %02li", i);
    }
    setProgressSector(out, Progress::Phase::Idle, 0);
    if (differing.empty())
        logMessage(out, "  All %li sectors hold the firmware\n", run.sectorCount);
    else
        logMessage(out, "  %zu of %li sectors differ:%s\n", differing.size(), run.sectorCount,
                   list.c_str());
    return differing;
}

int programSectors(Reporter& out, Line& port, const FirmwareImage& image,
                   const ProgrammingPlan& plan) {
    logMessage(out, "- Writing Flash\n");
    Programming run(out, port, image, plan);
    startWalk(run);
    out.facts.startWriting(run.total);
    out.facts.sectors = static_cast<uint32_t>(run.sectorCount);
    setProgressRange(out, Progress::Phase::Transferring, 0, static_cast<uint16_t>(run.sectorCount));
    const bool skipUnchanged = plan.skipUnchanged;
    bool matched = true;
    for (long i = 0; i < run.sectorCount && matched; ++i)
        matched = handleSector(run, i, skipUnchanged);
    // What follows is no longer programming, though the bytes stay counted.
    setProgressSector(out, Progress::Phase::Idle, 0);
    if (!matched) return 1;
    if (skipUnchanged)
        logMessage(out, "  Skipped %u of %li sectors as unchanged%s%s\n", run.skippedCount,
                   run.sectorCount, run.skipped.empty() ? "" : ":", run.skipped.c_str());
    return 0;
}

}  // namespace korvel
