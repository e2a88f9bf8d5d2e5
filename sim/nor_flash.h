// SPDX-License-Identifier: MIT
// A NOR flash of one chip of kvsim's chip table: erasing a sector sets its
// bytes to 0xFF, programming can only clear bits (new = old AND data).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel::kvsim {

inline constexpr uint32_t kFlashBase = 0x0A000000;

class NorFlash {
  public:
    explicit NorFlash(uint32_t flashId);

    uint32_t flashId() const { return flashId_; }
    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    uint8_t sectorCount() const { return static_cast<uint8_t>(sectorSizes_.size()); }
    // Past the last sector: the end of the flash.
    uint32_t sectorAddress(uint8_t index) const;
    // 0 past the last sector.
    uint32_t sectorSize(uint8_t index) const;
    // The sector holding the target address, if it lies in the flash.
    std::optional<uint8_t> sectorAt(uint32_t address) const;

    // Whether [address, address + length) lies inside the flash.
    bool contains(uint32_t address, uint32_t length) const;
    bool isBlank(uint32_t address, uint32_t length) const;
    // Sets the whole sector holding address to 0xFF; returns the erased size
    // (0 when address is outside the flash).
    uint32_t eraseSectorAt(uint32_t address);
    // An erase cut short: only the first half of the sector holding address
    // reads erased, the rest keeps its bits.
    void eraseHalfSectorAt(uint32_t address);
    // ANDs data into the flash from address on; bytes outside are dropped.
    void program(uint32_t address, std::span<const uint8_t> data);
    // Stores data as it is (content at power-on, not a flash operation).
    void load(uint32_t address, std::span<const uint8_t> data);
    // Bytes of the range; positions outside the flash read 0xFF.
    std::vector<uint8_t> read(uint32_t address, uint32_t length) const;
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    uint32_t flashId_;
    std::vector<uint32_t> sectorSizes_;
    std::vector<uint8_t> bytes_;
};

}  // namespace korvel::kvsim
