// SPDX-License-Identifier: MIT
#include "link/loader_commands.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <string>

#include "base/byte_order.h"
#include "base/hex_text.h"

namespace korvel {
namespace {

// A command with its arguments as the loader reads it: the letters, then
// each argument as 4 bytes, least significant first.
std::string commandBytes(std::string_view command, std::initializer_list<uint32_t> args) {
    std::string bytes(command);
    for (const uint32_t value : args) appendLittleEndian32(bytes, value);
    return bytes;
}

// A whole command goes to the driver in one write: on a USB serial adapter
// every write may become a transfer of its own, with a gap on the line.
// False when there is no port: then no answer can come, and none may be
// waited for.
[[nodiscard]] bool writeCommand(Line& port, std::string_view command,
                                std::initializer_list<uint32_t> args) {
    const std::string bytes = commandBytes(command, args);
    return port.write(bytes.data(), bytes.size());
}

// A command whose answer is one 32-bit number, least significant byte first.
// None when the command could not be sent or the answer came short within
// the time-out; the end mark is then not awaited.
[[nodiscard]] std::optional<uint32_t> query32(Line& port, ReadTimeout timeout,
                                              std::string_view command,
                                              std::initializer_list<uint32_t> args = {}) {
    if (!writeCommand(port, command, args)) return std::nullopt;
    std::array<uint8_t, 4> bytes{};
    if (port.read(bytes.data(), bytes.size(), timeout) != bytes.size()) return std::nullopt;
    waitEndMark(port);
    return readLittleEndian32(bytes.data());
}

void commandWithAddress(Line& port, std::string_view command, uint32_t address) {
    if (writeCommand(port, command, {address})) waitEndMark(port);
}

void commandAlone(Line& port, std::string_view command) {
    if (writeCommand(port, command, {})) waitEndMark(port);
}

}  // namespace

uint32_t blockChecksum(std::span<const uint8_t> data, uint32_t sum) {
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        sum = blockChecksum(sum, static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
    return sum;
}

void writeLoaderCommand(Line& port, std::string_view command) {
    port.write(command.data(), command.size());
}

char waitForLoaderMark(Line& port, std::string_view marks) {
    for (;;) {
        char c = 0;
        if (port.read(&c, 1, kWaitForAll) == 1 && marks.find(c) != std::string_view::npos) return c;
    }
}

std::string readLoaderText(Line& port, std::size_t keep, ReadTimeout timeout) {
    std::string text;
    for (;;) {
        uint8_t c = 0;
        if (port.read(&c, 1, timeout) == 0 || c == 0) return text;
        if (text.size() < keep) text.push_back(static_cast<char>(c));
    }
}

void waitEndMark(Line& port) {
    waitForLoaderMark(port, std::string_view(&kLoaderEndMark, 1));
}

std::optional<int32_t> readLegacyClock(Line& port, ReadTimeout timeout) {
    const std::optional<uint32_t> clock = query32(port, timeout, "C");
    if (!clock) return std::nullopt;
    return static_cast<int32_t>(*clock);
}

std::optional<uint32_t> readFlashId(Line& port, ReadTimeout timeout) {
    return query32(port, timeout, "Ei");
}

bool isSectorBlank(Line& port, uint32_t address, uint32_t length, ReadTimeout timeout) {
    if (!writeCommand(port, "Es", {address, length})) return false;
    uint8_t answer = 0;
    if (port.read(&answer, 1, timeout) != 1) return false;
    waitEndMark(port);
    return answer != 0;
}

void eraseSector(Line& port, uint32_t address) {
    commandWithAddress(port, "Ee", address);
}

std::optional<uint32_t> readProdBlockAddress(Line& port, ReadTimeout timeout) {
    return query32(port, timeout, "Ep");
}

std::optional<uint32_t> readBupAddress(Line& port, uint32_t address, uint32_t length,
                                       ReadTimeout timeout) {
    return query32(port, timeout, "Eb", {address, length});
}

void startRtcMeasure(Line& port) {
    commandAlone(port, "j");
}

void startErase(Line& port, uint32_t address) {
    commandWithAddress(port, "EE", address);
}

uint32_t sendBlock(Line& port, std::span<const uint8_t> data) {
    // The loader waits for exactly the announced count, so a stray odd byte
    // is neither announced nor sent.
    data = data.first(data.size() & ~std::size_t{1});
    std::string bytes = commandBytes("Ef", {static_cast<uint32_t>(data.size())});
    const std::size_t header = bytes.size();
    bytes.resize(header + data.size());
    // The checksum is folded word by word as the words are staged, so the
    // data are passed over once; command and data then leave in one write.
    uint32_t sum = 0;
    for (std::size_t i = 0; i < data.size(); i += 2) {
        sum = blockChecksum(sum, static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
        bytes[header + i] = static_cast<char>(data[i]);
        bytes[header + i + 1] = static_cast<char>(data[i + 1]);
    }
    port.write(bytes.data(), bytes.size());
    return sum;
}

uint32_t transferBlock(Line& port, std::span<const uint8_t> data) {
    const uint32_t sum = sendBlock(port, data);
    waitEndMark(port);
    return sum;
}

void waitErase(Line& port) {
    commandAlone(port, "EW");
}

void programBlock(Line& port, uint32_t address, uint32_t length) {
    if (writeCommand(port, "Ec", {address, length})) waitEndMark(port);
}

std::optional<uint32_t> flashChecksum(Line& port, uint32_t address, uint32_t length,
                                      ReadTimeout timeout) {
    return query32(port, timeout, "ES", {address, length});
}

uint32_t parseRtcAnswer(std::string_view text) {
    uint32_t value = 0;
    for (const char c : text.substr(0, 8)) {
        const int digit = hexDigitValue(c);
        if (digit < 0) break;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

int readRtcMeasure(Line& port, int32_t& ticks, ReadTimeout timeout) {
    if (!writeCommand(port, "J", {})) return kRtcAbsent;
    std::array<char, 8> answer{};
    // A partial answer is as good as none: its missing digits are unknown.
    if (port.read(answer.data(), answer.size(), timeout) != answer.size()) return kRtcAbsent;
    waitEndMark(port);
    ticks = decodeRtcCount(parseRtcAnswer(std::string_view(answer.data(), answer.size())));
    return 0;
}

}  // namespace korvel
