// SPDX-License-Identifier: MIT
#include "sim/gdb_packet.h"

namespace korvel::kvsim {
namespace {

// Turns text and bytes into the parts of GDB remote packets. Framing sums the text it is given, so
// a reply has to be run-length encoded before it is framed. The checksum and hexBytes share one
// digit table, which keeps both in lower case, while hexDigit reads either case.
constexpr char kDigits[] = "0123456789abcdef";

void appendHexByte(std::string& out, uint8_t value) {
    out += kDigits[value >> 4];
    out += kDigits[value & 0x0F];
}

}  // namespace

uint8_t packetChecksum(std::string_view text) {
    unsigned sum = 0;
    for (const char c : text) sum += static_cast<unsigned char>(c);
    return static_cast<uint8_t>(sum & 0xFF);
}

std::string framePacket(std::string_view text, uint8_t checksumOffset) {
    std::string framed;
    framed.reserve(text.size() + 4);
    framed += '$';
    framed += text;
    framed += '#';
    appendHexByte(framed, static_cast<uint8_t>(packetChecksum(text) + checksumOffset));
    return framed;
}

std::string encodeRunLength(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        std::size_t run = 1;
        while (i + run < text.size() && text[i + run] == c && run < 98) ++run;
        std::size_t extra = run - 1;
        // Three repetitions give the count byte 32, a space, the lowest printable one; the cap of
        // 98 characters gives 97 + 29 = 126, '~', the highest. A run of 8 starts with extra 7
        // ('$'), drops to 6 ('#') and then 5, so its last two characters go out plain.
        if (extra >= 3) {
            while (extra + 29 == '#' || extra + 29 == '$') --extra;
            out += c;
            out += '*';
            out += static_cast<char>(extra + 29);
            i += extra + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string hexBytes(std::span<const uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) appendHexByte(text, b);
    return text;
}

}  // namespace korvel::kvsim
