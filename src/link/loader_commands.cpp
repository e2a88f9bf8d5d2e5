#include "link/loader_commands.h"

#include <algorithm>
#include <array>

namespace korvel {
namespace {

// Block data go to the port in pieces of this size: large writes, yet the
// checksum of a piece is folded just before the piece leaves.
constexpr std::size_t kTransferChunk = 0x1000;

uint32_t readAnswer32(SerialPort& port) {
    std::array<uint8_t, 4> bytes{};
    readUart(port, bytes.data(), bytes.size());
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t query32(SerialPort& port, std::string_view command) {
    writeLoaderCommand(port, command);
    const uint32_t answer = readAnswer32(port);
    waitEndMark(port);
    return answer;
}

void commandWithAddress(SerialPort& port, std::string_view command, uint32_t address) {
    writeLoaderCommand(port, command);
    writeLoaderArgument(port, address);
    waitEndMark(port);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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

void writeLoaderArgument(SerialPort& port, uint32_t value) {
    const std::array<uint8_t, 4> bytes{
        static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
        static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    writeUart(port, bytes.data(), bytes.size());
}

char waitForLoaderMark(SerialPort& port, std::string_view marks) {
    for (;;) {
        char c = 0;
        if (readUart(port, &c, 1) == 1 && marks.find(c) != std::string_view::npos) return c;
    }
}

void waitEndMark(SerialPort& port) {
    waitForLoaderMark(port, std::string_view(&kLoaderEndMark, 1));
}

int32_t readLegacyClock(SerialPort& port) {
    return static_cast<int32_t>(query32(port, "C"));
}

uint32_t readFlashId(SerialPort& port) {
    return query32(port, "Ei");
}

uint8_t isSectorBlank(SerialPort& port, uint32_t address, uint32_t length) {
    writeLoaderCommand(port, "Es");
    writeLoaderArgument(port, address);
    writeLoaderArgument(port, length);
    uint8_t answer = 0;
    readUart(port, &answer, 1);
    waitEndMark(port);
    return answer;
}

void eraseSector(SerialPort& port, uint32_t address) {
    commandWithAddress(port, "Ee", address);
}

uint32_t readProdBlockAddress(SerialPort& port) {
    return query32(port, "Ep");
}

uint32_t readBupAddress(SerialPort& port, uint32_t address, uint32_t length) {
    writeLoaderCommand(port, "Eb");
    writeLoaderArgument(port, address);
    writeLoaderArgument(port, length);
    const uint32_t answer = readAnswer32(port);
    waitEndMark(port);
    return answer;
}

void startRtcMeasure(SerialPort& port) {
    writeLoaderCommand(port, "j");
    waitEndMark(port);
}

void startErase(SerialPort& port, uint32_t address) {
    commandWithAddress(port, "EE", address);
}

uint32_t transferBlock(SerialPort& port, std::span<const uint8_t> data) {
    // The loader waits for exactly the announced count, so a stray odd byte
    // is neither announced nor sent.
    data = data.first(data.size() & ~std::size_t{1});
    writeLoaderCommand(port, "Ef");
    writeLoaderArgument(port, static_cast<uint32_t>(data.size()));
    uint32_t sum = 0;
    while (!data.empty()) {
        const auto piece = data.first(std::min(kTransferChunk, data.size()));
        sum = blockChecksum(piece, sum);
        writeUart(port, piece.data(), piece.size());
        data = data.subspan(piece.size());
    }
    waitEndMark(port);
    return sum;
}

void waitErase(SerialPort& port) {
    writeLoaderCommand(port, "EW");
    waitEndMark(port);
}

void programBlock(SerialPort& port, uint32_t address, uint32_t length) {
    writeLoaderCommand(port, "Ec");
    writeLoaderArgument(port, address);
    writeLoaderArgument(port, length);
    waitEndMark(port);
}

uint32_t flashChecksum(SerialPort& port, uint32_t address, uint32_t length) {
    writeLoaderCommand(port, "ES");
    writeLoaderArgument(port, address);
    writeLoaderArgument(port, length);
    const uint32_t answer = readAnswer32(port);
    waitEndMark(port);
    return answer;
}

uint32_t parseRtcAnswer(std::string_view text) {
    uint32_t value = 0;
    for (const char c : text.substr(0, 8)) {
        const int digit = hexDigit(c);
        if (digit < 0) break;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    return value;
}

int readRtcMeasure(SerialPort& port, int32_t& ticks) {
    writeLoaderCommand(port, "J");
    std::array<char, 8> answer{};
    // A partial answer is as good as none: its missing digits are unknown.
    if (readUart(port, answer.data(), answer.size()) != answer.size()) return kRtcAbsent;
    waitEndMark(port);
    ticks = decodeRtcCount(parseRtcAnswer(std::string_view(answer.data(), answer.size())));
    return 0;
}

}  // namespace korvel
