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
[[nodiscard]] bool writeCommand(SerialPort& port, std::string_view command,
                                std::initializer_list<uint32_t> args) {
    const std::string bytes = commandBytes(command, args);
    return writeUart(port, bytes.data(), bytes.size());
}

// A command whose answer is one 32-bit number, least significant byte first.
// None when the command could not be sent or the answer came short within
// the read time-out; the end mark is then not awaited.
[[nodiscard]] std::optional<uint32_t> query32(SerialPort& port, std::string_view command,
                                              std::initializer_list<uint32_t> args = {}) {
    if (!writeCommand(port, command, args)) return std::nullopt;
    std::array<uint8_t, 4> bytes{};
    if (readUart(port, bytes.data(), bytes.size()) != bytes.size()) return std::nullopt;
    waitEndMark(port);
    return readLittleEndian32(bytes.data());
}

void commandWithAddress(SerialPort& port, std::string_view command, uint32_t address) {
    if (writeCommand(port, command, {address})) waitEndMark(port);
}

void commandAlone(SerialPort& port, std::string_view command) {
    if (writeCommand(port, command, {})) waitEndMark(port);
}

}  // namespace

uint32_t blockChecksum(std::span<const uint8_t> data, uint32_t sum) {
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        sum = blockChecksum(sum, static_cast<uint16_t>(data[i] << 8 | data[i + 1]));
    return sum;
}

void writeLoaderCommand(SerialPort& port, std::string_view command) {
    writeUart(port, command.data(), command.size());
}

char waitForLoaderMark(SerialPort& port, std::string_view marks) {
    for (;;) {
        char c = 0;
        if (readUart(port, &c, 1) == 1 && marks.find(c) != std::string_view::npos) return c;
    }
}

std::string readLoaderText(SerialPort& port, std::size_t keep) {
    std::string text;
    for (;;) {
        uint8_t c = 0;
        if (readUart(port, &c, 1) == 0 || c == 0) return text;
        if (text.size() < keep) text.push_back(static_cast<char>(c));
    }
}

void waitEndMark(SerialPort& port) {
    waitForLoaderMark(port, std::string_view(&kLoaderEndMark, 1));
}

std::optional<int32_t> readLegacyClock(SerialPort& port) {
    const std::optional<uint32_t> clock = query32(port, "C");
    if (!clock) return std::nullopt;
    return static_cast<int32_t>(*clock);
}

std::optional<uint32_t> readFlashId(SerialPort& port) {
    return query32(port, "Ei");
}

bool isSectorBlank(SerialPort& port, uint32_t address, uint32_t length) {
    if (!writeCommand(port, "Es", {address, length})) return false;
    uint8_t answer = 0;
    if (readUart(port, &answer, 1) != 1) return false;
    waitEndMark(port);
    return answer != 0;
}

void eraseSector(SerialPort& port, uint32_t address) {
    commandWithAddress(port, "Ee", address);
}

std::optional<uint32_t> readProdBlockAddress(SerialPort& port) {
    return query32(port, "Ep");
}

std::optional<uint32_t> readBupAddress(SerialPort& port, uint32_t address, uint32_t length) {
    return query32(port, "Eb", {address, length});
}

void startRtcMeasure(SerialPort& port) {
    commandAlone(port, "j");
}

void startErase(SerialPort& port, uint32_t address) {
    commandWithAddress(port, "EE", address);
}

uint32_t sendBlock(SerialPort& port, std::span<const uint8_t> data) {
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
    writeUart(port, bytes.data(), bytes.size());
    return sum;
}

uint32_t transferBlock(SerialPort& port, std::span<const uint8_t> data) {
    const uint32_t sum = sendBlock(port, data);
    waitEndMark(port);
    return sum;
}

void waitErase(SerialPort& port) {
    commandAlone(port, "EW");
}

void programBlock(SerialPort& port, uint32_t address, uint32_t length) {
    if (writeCommand(port, "Ec", {address, length})) waitEndMark(port);
}

std::optional<uint32_t> flashChecksum(SerialPort& port, uint32_t address, uint32_t length) {
    return query32(port, "ES", {address, length});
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

int readRtcMeasure(SerialPort& port, int32_t& ticks) {
    if (!writeCommand(port, "J", {})) return kRtcAbsent;
    std::array<char, 8> answer{};
    // A partial answer is as good as none: its missing digits are unknown.
    if (readUart(port, answer.data(), answer.size()) != answer.size()) return kRtcAbsent;
    waitEndMark(port);
    ticks = decodeRtcCount(parseRtcAnswer(std::string_view(answer.data(), answer.size())));
    return 0;
}

}  // namespace korvel
