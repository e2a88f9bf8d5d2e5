// SPDX-License-Identifier: MIT
#include "sim/nor_flash.h"

#include <algorithm>
#include <numeric>

#include "sim/flash_chips.h"

namespace korvel::kvsim {

// Models a NOR flash as one byte array, sized by the sector sizes of the chip with the given id
// and starting out erased to 0xFF. Callers pass absolute addresses, and the methods subtract
// kFlashBase to index the array. Erasing looks up the sector and sets its bytes to 0xFF, program
// only clears bits, and load puts contents in directly.
NorFlash::NorFlash(uint32_t flashId)
    : flashId_(flashId),
      sectorSizes_(chipSectorSizes(flashId)),
      bytes_(std::accumulate(sectorSizes_.begin(), sectorSizes_.end(), uint32_t{0}), 0xFF) {}

uint32_t NorFlash::sectorAddress(uint8_t index) const {
    const auto end = sectorSizes_.begin() + std::min<std::size_t>(index, sectorSizes_.size());
    return std::accumulate(sectorSizes_.begin(), end, kFlashBase);
}

uint32_t NorFlash::sectorSize(uint8_t index) const {
    return index < sectorSizes_.size() ? sectorSizes_[index] : 0;
}

std::optional<uint8_t> NorFlash::sectorAt(uint32_t address) const {
    for (uint8_t i = 0; i < sectorCount(); ++i) {
        const uint32_t start = sectorAddress(i);
        if (address >= start && address - start < sectorSize(i)) return i;
    }
    return std::nullopt;
}

// The checks run in this order so that neither subtraction can go below zero. A length of 0 right
// at the end of the flash counts as inside.
bool NorFlash::contains(uint32_t address, uint32_t length) const {
    return address >= kFlashBase && address - kFlashBase <= size() &&
           length <= size() - (address - kFlashBase);
}

bool NorFlash::isBlank(uint32_t address, uint32_t length) const {
    if (!contains(address, length)) return false;
    const auto first = bytes_.begin() + (address - kFlashBase);
    return std::all_of(first, first + length, [](uint8_t b) { return b == 0xFF; });
}

uint32_t NorFlash::eraseSectorAt(uint32_t address) {
    const auto sector = sectorAt(address);
    if (!sector) return 0;
    const uint32_t start = sectorAddress(*sector) - kFlashBase;
    const uint32_t length = sectorSize(*sector);
    std::fill_n(bytes_.begin() + start, length, 0xFF);
    return length;
}

// Erases the first half of the sector, even when the address lies in the second.
void NorFlash::eraseHalfSectorAt(uint32_t address) {
    if (const auto sector = sectorAt(address))
        std::fill_n(bytes_.begin() + (sectorAddress(*sector) - kFlashBase), sectorSize(*sector) / 2,
                    0xFF);
}

void NorFlash::program(uint32_t address, std::span<const uint8_t> data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        // In 64 bits the sum cannot wrap round to a low address; bytes outside the flash are
        // skipped.
        const uint64_t at = uint64_t{address} + i;
        if (at < kFlashBase || at - kFlashBase >= size()) continue;
        // NOR cells go from 1 to 0 without an erase but not back: writing 0x3C over 0xF0 leaves
        // 0x30.
        bytes_[at - kFlashBase] &= data[i];
    }
}

void NorFlash::load(uint32_t address, std::span<const uint8_t> data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        const uint64_t at = uint64_t{address} + i;
        if (at < kFlashBase || at - kFlashBase >= size()) continue;
        bytes_[at - kFlashBase] = data[i];
    }
}

std::vector<uint8_t> NorFlash::read(uint32_t address, uint32_t length) const {
    // Addresses outside the flash read as 0xFF, like erased cells.
    std::vector<uint8_t> out(length, 0xFF);
    for (uint32_t i = 0; i < length; ++i) {
        const uint64_t at = uint64_t{address} + i;
        if (at >= kFlashBase && at - kFlashBase < size()) out[i] = bytes_[at - kFlashBase];
    }
    return out;
}

}  // namespace korvel::kvsim
