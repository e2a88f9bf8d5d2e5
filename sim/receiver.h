// SPDX-License-Identifier: MIT
// The simulated receiver's hardware state: which program runs, RAM, the
// processor registers, the NOR flash with the production block, the
// firmware's build date and time, the legacy clock and the RTC.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/nor_flash.h"
#include "sim/sim_options.h"

namespace korvel::kvsim {

enum class Program {
    Monitor,   // the boot ROM's GDB stub
    Loader,    // the flash loader in RAM
    Firmware,  // after "G": the firmware runs and ignores the line
    Silent,    // crashed or a silence fault: nothing answers until the next session
};

const char* programName(Program program);

inline constexpr uint32_t kRamBase = 0x09000000;
inline constexpr uint32_t kRamSize = 0x20000;
inline constexpr uint32_t kRomBase = 0x08000000;
inline constexpr uint32_t kRomSize = 0x20000;
inline constexpr std::size_t kRegisterCount = 28;
// Where the production block lives when no firmware in flash says otherwise:
// in front of a parameter-block marker 0x400 bytes into the flash.
inline constexpr uint32_t kDefaultProdBlockAddress = 0x0A0003C0;
inline constexpr uint32_t kProdBlockSize = 64;

class Receiver {
  public:
    explicit Receiver(const SimOptions& options);

    // Power-on: RAM cleared, registers at their reset values, RTC restarted.
    void powerOn(std::chrono::steady_clock::time_point now);

    Program program = Program::Monitor;
    std::vector<uint8_t> ram;
    std::array<uint32_t, kRegisterCount> registers{};
    NorFlash flash;
    std::string buildDate;
    std::string buildTime;
    int32_t legacyClock;
    double rtcHz;
    std::chrono::steady_clock::time_point rtcStart{};
    bool receivedG = false;
    int resets = 0;  // "r" commands the loader obeyed

    // Memory as the monitor reads it: RAM, boot ROM and flash; nullopt when
    // the range is not entirely inside one of them.
    std::optional<std::vector<uint8_t>> readMemory(uint32_t address, uint32_t length) const;
    // Writes RAM; false when the range leaves it.
    bool writeRam(uint32_t address, const std::vector<uint8_t>& data);

    // The production block's flash address: the option's value if given,
    // else 64 bytes in front of the first new-style parameter-block marker in
    // flash, else kDefaultProdBlockAddress. 0 means none.
    uint32_t prodBlockAddress() const;
    // The 64 bytes there (0xFF without a production block).
    std::vector<uint8_t> prodBlock() const;
    uint64_t rtcTicks(std::chrono::steady_clock::time_point now) const;

  private:
    std::optional<uint32_t> prodBlockOverride_;
};

}  // namespace korvel::kvsim
