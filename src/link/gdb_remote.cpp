// SPDX-License-Identifier: MIT
#include "link/gdb_remote.h"

#include <cstdint>
#include <string>

#include "base/hex_text.h"
#include "base/output.h"

namespace korvel {
namespace {

// The boot monitor's packet storage: a reply text (raw or expanded) holds at
// most this many characters. A longer reply is read to its end and its
// checksum checked over every byte, but only this much of it is kept; a cut
// reply never counts as equal to the expected text. Cutting rather than
// failing keeps the exchange in step with the monitor, and callers that only
// want "a reply came" (the probe packets, e.g. a long 'g' register dump)
// still get it.
constexpr std::size_t kMaxReplyText = 511;

// One byte from the line. The read waits as long as the monitor stays
// silent; the watchdog, a stop or a lost line ends it (the read then
// throws). A read that returns nothing (a closed line) is repeated.
unsigned char readByte(Line& port) {
    unsigned char byte = 0;
    while (port.read(&byte, 1, kWaitForAll) != 1) {
    }
    return byte;
}

// Run-length expansion: "x*n" stands for x repeated (n - 28) times. A count
// cut off by a truncated reply counts as 0. Sets truncated when the result
// would exceed the storage.
std::string expandReply(const std::string& raw, bool& truncated) {
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
        const char c = raw[i];
        std::size_t repeat = 1;
        if (i + 1 < raw.size() && raw[i + 1] == '*') {
            const unsigned count = i + 2 < raw.size() ? static_cast<unsigned char>(raw[i + 2]) : 0;
            repeat = count > 28 ? count - 28 : 0;
            i += 3;
        } else {
            ++i;
        }
        if (out.size() + repeat > kMaxReplyText) {
            out.append(kMaxReplyText - out.size(), c);
            truncated = true;
            break;
        }
        out.append(repeat, c);
    }
    return out;
}

// Reads up to the monitor's acknowledgement: true for "+", false (logged)
// for "-"; other bytes are passed over.
bool awaitAck(Reporter& out, Line& port, const std::string& packet) {
    for (;;) {
        const unsigned char ack = readByte(port);
        if (ack == '+') return true;
        if (ack == '-') {
            logMessage(out, "  Stub NAK-ed (%s)!\n", packet.c_str());
            return false;
        }
    }
}

// A reply's text from "$" up to "#", as much of it as the monitor could
// hold, and the sum of all its bytes.
struct RawReply {
    std::string text;
    uint8_t sum = 0;
    bool truncated = false;
};

RawReply readReply(Line& port) {
    while (readByte(port) != '$') {
    }
    RawReply reply;
    const auto keep = [&](unsigned char c) {
        reply.sum = static_cast<uint8_t>(reply.sum + c);
        if (reply.text.size() < kMaxReplyText)
            reply.text.push_back(static_cast<char>(c));
        else
            reply.truncated = true;
    };
    for (;;) {
        const unsigned char c = readByte(port);
        if (c == '#') return reply;
        keep(c);
        // The count byte after '*' is taken as it is, even when it is '#'.
        if (c == '*') keep(readByte(port));
    }
}

}  // namespace

uint8_t packetChecksum(std::string_view text) {
    uint8_t sum = 0;
    for (const char c : text) sum = static_cast<uint8_t>(sum + static_cast<unsigned char>(c));
    return sum;
}

std::string framePacket(std::string_view text) {
    const uint8_t sum = packetChecksum(text);
    std::string packet = "$";
    packet += text;
    packet += '#';
    packet += kHexDigitsLower[sum >> 4];
    packet += kHexDigitsLower[sum & 15];
    return packet;
}

GdbResult SendGDB(Reporter& out, Line& port, std::string_view text, std::string* expected,
                  bool noReply) {
    const std::string packetText(text);
    if (out.verbosity > 2) logDetail(out, "  SendGDB '%s'\n", packetText.c_str());

    const std::string packet = framePacket(text);
    // Without a port no answer can ever come; waiting would spin for ever.
    if (!port.isOpen()) return GdbResult::Refused;
    port.write(packet.data(), packet.size());

    if (!awaitAck(out, port, packet)) return GdbResult::Refused;
    if (noReply) return GdbResult::Acked;

    RawReply raw = readReply(port);

    // The two checksum digits are one read (repeated only for a short one).
    unsigned char digits[2] = {0, 0};
    for (std::size_t got = 0; got < sizeof digits;)
        got += port.read(digits + got, sizeof digits - got, kWaitForAll);
    const int high = hexDigitValue(static_cast<char>(digits[0]));
    const int low = hexDigitValue(static_cast<char>(digits[1]));
    // Shown as a number parser would read it: the leading hex digits only.
    const unsigned received = high < 0 ? 0u : low < 0 ? unsigned(high) : unsigned(high * 16 + low);
    if (high < 0 || low < 0 || received != raw.sum) {
        const char ack = '-';
        port.write(&ack, 1);
        const std::string shown(reinterpret_cast<const char*>(digits), 2);
        logMessage(out, "CSUM error %02x != %s (%02x) in %s\n", unsigned(raw.sum), shown.c_str(),
                   received, raw.text.c_str());
        return GdbResult::BadChecksum;
    }
    const char ack = '+';
    port.write(&ack, 1);
    if (!expected) return GdbResult::Replied;

    std::string reply = expandReply(raw.text, raw.truncated);
    if (out.verbosity > 2)
        logDetail(out, "  RecvGDB '%s' - comparing to '%s'\n\n", reply.c_str(), expected->c_str());
    if (!raw.truncated && reply == *expected) return GdbResult::Matched;
    *expected = std::move(reply);
    return GdbResult::Mismatch;
}

}  // namespace korvel
