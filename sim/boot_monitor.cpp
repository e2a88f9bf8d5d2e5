// SPDX-License-Identifier: MIT
#include "sim/boot_monitor.h"

#include <cstdio>

#include "sim/gdb_packet.h"
#include "sim/loader_image.h"

namespace korvel::kvsim {
namespace {

// Plays the target side of the GDB remote protocol, one byte at a time. A state machine collects
// the text between '$' and '#', sums it and compares that sum with the two hex digits that follow.
// The finished packet is acknowledged or refused, and the fault plan may change the outcome at
// several points. Register and memory requests then work on the shared receiver, while 'c' gets no
// reply and instead decides which program has the line next.
constexpr std::size_t kMaxPacketText = 4096;  // longer input is junk, not a packet
constexpr uint32_t kMaxReadLength = 0x100;    // the stub's reply buffer holds 512 hex digits

// Parses hexadecimal digits of text[pos..) up to stop (or the end); false if
// there are none, a non-digit comes first, or the value overflows 32 bits.
bool parseHex(const std::string& text, std::size_t& pos, char stop, uint32_t& value) {
    value = 0;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != stop) {
        const int digit = hexDigit(text[pos]);
        // Above 0x0FFFFFFF the top four bits are in use and another shift would lose them. Leading
        // zeros do not count toward this, so 000000001 still parses.
        if (digit < 0 || value > 0x0FFFFFFF) return false;
        value = value << 4 | static_cast<uint32_t>(digit);
        ++pos;
    }
    // pos is left on the stop character or at the end of the text, so a caller that needs the
    // separator must check which.
    return pos > start;
}

}  // namespace

BootMonitor::BootMonitor(Receiver& receiver, FaultPlan& faults, Line& line)
    : receiver_(receiver), faults_(faults), line_(line) {}

void BootMonitor::reset() {
    // The two sums may stay stale: '$' clears sum_, and the first checksum digit overwrites
    // receivedSum_.
    state_ = State::Idle;
    text_.clear();
}

void BootMonitor::feed(uint8_t byte) {
    const char c = static_cast<char>(byte);
    switch (state_) {
        case State::Idle:
            // Acknowledgements, interrupts and line noise outside a packet are ignored.
            if (c == '$') {
                state_ = State::Text;
                text_.clear();
                sum_ = 0;
            }
            break;
        case State::Text:
            if (c == '$') {  // a new start: the packet before it was broken
                text_.clear();
                sum_ = 0;
            } else if (c == '#') {
                state_ = State::Checksum1;
            } else if (text_.size() >= kMaxPacketText) {
                reset();
            } else {
                text_ += c;
                sum_ = static_cast<uint8_t>(sum_ + byte);
            }
            break;
        case State::Checksum1:
            // A bad digit is kept as -1, so that the second checksum character is still consumed
            // before the packet is refused.
            receivedSum_ = hexDigit(c) < 0 ? -1 : hexDigit(c) << 4;
            state_ = State::Checksum2;
            break;
        case State::Checksum2: {
            const bool ok =
                receivedSum_ >= 0 && hexDigit(c) >= 0 && (receivedSum_ | hexDigit(c)) == sum_;
            state_ = State::Idle;
            handlePacket(text_, ok);
            break;
        }
    }
}

void BootMonitor::handlePacket(const std::string& text, bool checksumOk) {
    // Hanging up comes before the acknowledgement and the answer, so the packet leaves registers,
    // RAM and program as they were.
    if (faults_.hangupAfter(text)) {
        line_.hangup();
        return;
    }
    line_.noise();
    if (!checksumOk || faults_.nak(text)) {
        // The tool does not resend, so neither is a retransmission awaited here.
        line_.send("-");
        return;
    }
    line_.send("+");
    const bool silence = faults_.silentAfter(text);
    // rfind from position 0 can match the first character only. An address after 'c' is accepted
    // but not used.
    if (text == "c" || text.rfind('c', 0) == 0) {
        // The stub resumes the processor and gives the line to whatever runs.
        if (silence) {
            receiver_.program = Program::Silent;
        } else {
            const std::span<const uint8_t> ram(receiver_.ram);
            receiver_.program = holdsLoaderImage(ram) ? Program::Loader : Program::Silent;
        }
        return;
    }
    // The answer is worked out even if the plan replaces it, so an 'M' or 'G' still changes the
    // receiver.
    std::string reply = answer(text);
    if (auto replaced = faults_.replyFor(text)) reply = *replaced;
    line_.noise();
    line_.send(framePacket(reply, faults_.badChecksum(text) ? 1 : 0));
    if (silence) receiver_.program = Program::Silent;
}

std::string BootMonitor::answer(const std::string& text) {
    if (text.empty()) return "";
    switch (text[0]) {
        case '?':
            return "S05";
        case 'H':
        case 'D':
            return "OK";
        case 's':
            return "S05";
        case 'q':
            return text == "qOffsets" ? "Text=0;Data=0;Bss=0" : "";
        case 'g': {
            std::string hex;
            char word[9];
            for (const uint32_t r : receiver_.registers) {
                std::snprintf(word, sizeof word, "%08x", r);
                hex += word;
            }
            return encodeRunLength(hex);
        }
        case 'G':
            return setRegisters(text);
        case 'm':
            return readMemory(text);
        case 'M':
            return writeMemory(text);
        default:
            return "";  // not supported: the empty reply
    }
}

std::string BootMonitor::readMemory(const std::string& text) const {
    std::size_t pos = 1;
    uint32_t address = 0;
    uint32_t length = 0;
    if (!parseHex(text, pos, ',', address) || pos >= text.size()) return "E01";
    ++pos;
    if (!parseHex(text, pos, '\0', length) || length > kMaxReadLength) return "E01";
    const auto bytes = receiver_.readMemory(address, length);
    if (!bytes) return "E01";
    return encodeRunLength(hexBytes(*bytes));
}

std::string BootMonitor::writeMemory(const std::string& text) {
    std::size_t pos = 1;
    uint32_t address = 0;
    uint32_t length = 0;
    if (!parseHex(text, pos, ',', address) || pos >= text.size()) return "E02";
    ++pos;
    if (!parseHex(text, pos, ':', length) || pos >= text.size()) return "E02";
    ++pos;
    // Two digits per byte, no more and no fewer: M100,2:abcd has 4 characters after the colon.
    // Checking this before the vector is allocated bounds its size by the packet's text, however
    // large the length field is.
    if (text.size() - pos != std::size_t{length} * 2) return "E02";
    std::vector<uint8_t> data(length);
    for (uint32_t i = 0; i < length; ++i) {
        const int high = hexDigit(text[pos + std::size_t{2} * i]);
        const int low = hexDigit(text[pos + std::size_t{2} * i + 1]);
        if (high < 0 || low < 0) return "E02";
        data[i] = static_cast<uint8_t>(high << 4 | low);
    }
    // Reached only once every digit has parsed, so a bad one leaves RAM unchanged.
    return receiver_.writeRam(address, data) ? "OK" : "E01";
}

std::string BootMonitor::setRegisters(const std::string& text) {
    const std::size_t digits = text.size() - 1;
    if (digits == 0 || digits % 8 != 0 || digits / 8 > kRegisterCount) return "E01";
    // Starting from a copy lets a short packet set only the first registers (16 digits set two),
    // and a bad later word changes none.
    std::array<uint32_t, kRegisterCount> values = receiver_.registers;
    for (std::size_t r = 0; r < digits / 8; ++r) {
        std::size_t pos = 1 + r * 8;
        const std::string word = text.substr(pos, 8);
        std::size_t wordPos = 0;
        if (!parseHex(word, wordPos, '\0', values[r]) || wordPos != 8) return "E01";
    }
    receiver_.registers = values;
    return "OK";
}

}  // namespace korvel::kvsim
