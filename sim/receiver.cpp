// SPDX-License-Identifier: MIT
#include "sim/receiver.h"

#include <algorithm>

namespace korvel::kvsim {
namespace {

// Parameter-block marker and magic as they stand in flash.
constexpr uint8_t kMarker[] = {0xDE, 0xF0, 0xCA, 0xEC};
// prodBlockAddress expects these bytes 16 bytes after the first of two markers.
constexpr uint8_t kMagic[] = {0xF1, 0xED, 0x17, 0x35};

// Register values after reset: everything cleared but the stack pointer,
// status and program counter, so a register dump holds long runs.
constexpr std::array<uint32_t, kRegisterCount> kResetRegisters = {
    0,          0,          0,          0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x0901FFF0, 0x08000000, 0x000000D3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// The boot ROM's readable bytes: zero but a version word at 0x08000788.
uint8_t romByte(uint32_t address) {
    // Taken low byte first, the two bytes read as 0x0401.
    if (address == 0x08000788) return 0x01;
    if (address == 0x08000789) return 0x04;
    return 0;
}

}  // namespace

// The switch has no default, so a compiler can warn when a new Program value has no name; "?" is
// left for values outside the enumeration.
const char* programName(Program program) {
    switch (program) {
        case Program::Monitor:
            return "monitor";
        case Program::Loader:
            return "loader";
        case Program::Firmware:
            return "firmware";
        case Program::Silent:
            return "silent";
    }
    return "?";
}

// rtcStart stays at the clock's epoch until powerOn sets it, so rtcTicks counts from the start of
// the session only after that call.
Receiver::Receiver(const SimOptions& options)
    : ram(kRamSize, 0),
      registers(kResetRegisters),
      flash(options.flashId),
      buildDate(options.buildDate),
      buildTime(options.buildTime),
      legacyClock(options.legacyClock),
      rtcHz(options.rtcHz),
      prodBlockOverride_(options.prodBlockAddress) {}

// Flash content and the option values survive, as do receivedG and resets.
void Receiver::powerOn(std::chrono::steady_clock::time_point now) {
    std::fill(ram.begin(), ram.end(), 0);
    registers = kResetRegisters;
    rtcStart = now;
    program = Program::Monitor;
}

std::optional<std::vector<uint8_t>> Receiver::readMemory(uint32_t address, uint32_t length) const {
    // The end is computed in 64 bits because a 32-bit sum could wrap: 0xFFFFFFF0 + 0x20 would
    // become 0x10 and pass the upper bound check.
    const uint64_t end = uint64_t{address} + length;
    // The end is exclusive: 4 bytes at 0x0901FFFC end at 0x09020000 and are readable, 8 bytes
    // there are not.
    if (address >= kRamBase && end <= uint64_t{kRamBase} + kRamSize)
        return std::vector<uint8_t>(ram.begin() + (address - kRamBase),
                                    ram.begin() + (address - kRamBase) + length);
    if (address >= kRomBase && end <= uint64_t{kRomBase} + kRomSize) {
        std::vector<uint8_t> bytes(length);
        for (uint32_t i = 0; i < length; ++i) bytes[i] = romByte(address + i);
        return bytes;
    }
    if (flash.contains(address, length)) return flash.read(address, length);
    return std::nullopt;
}

bool Receiver::writeRam(uint32_t address, const std::vector<uint8_t>& data) {
    // The whole range is checked before the copy, so a refused write changes nothing. ROM and
    // flash addresses are refused too.
    if (address < kRamBase || uint64_t{address} + data.size() > uint64_t{kRamBase} + kRamSize)
        return false;
    std::copy(data.begin(), data.end(), ram.begin() + (address - kRamBase));
    return true;
}

uint32_t Receiver::prodBlockAddress() const {
    // The optional tells an option value of 0, meaning no block, from an option that was not
    // given.
    if (prodBlockOverride_) return *prodBlockOverride_;
    const auto& bytes = flash.bytes();
    // Starts at 64 so that a block fits in front of the marker, and steps by 4, so a marker off a
    // 4-byte boundary is not found. The 20 bytes span both markers (at p and p + 8) and the magic
    // (at p + 16). A hit at p = 0x400 gives 0x0A0003C0. The scan runs on every call and so follows
    // what is programmed into flash.
    for (std::size_t p = kProdBlockSize; p + 20 <= bytes.size(); p += 4) {
        if (std::equal(kMarker, kMarker + 4, bytes.begin() + p) &&
            std::equal(kMarker, kMarker + 4, bytes.begin() + p + 8) &&
            std::equal(kMagic, kMagic + 4, bytes.begin() + p + 16))
            return kFlashBase + static_cast<uint32_t>(p) - kProdBlockSize;
    }
    return kDefaultProdBlockAddress;
}

std::vector<uint8_t> Receiver::prodBlock() const {
    const uint32_t address = prodBlockAddress();
    if (address == 0) return std::vector<uint8_t>(kProdBlockSize, 0xFF);
    return flash.read(address, kProdBlockSize);
}

uint64_t Receiver::rtcTicks(std::chrono::steady_clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - rtcStart).count();
    // The fraction is dropped: 0.5 s at 32768 Hz gives 16384. A time before rtcStart gives 0, as
    // converting a negative double to an unsigned type is undefined.
    return seconds <= 0 ? 0 : static_cast<uint64_t>(seconds * rtcHz);
}

}  // namespace korvel::kvsim
