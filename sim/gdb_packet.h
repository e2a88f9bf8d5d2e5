// SPDX-License-Identifier: MIT
// The boot stub's side of GDB remote packets: framing with the modulo-256
// checksum, run-length encoding of replies and the hexadecimal text inside
// packets. Written apart from the tool's encoder so that a framing fault on
// either side shows up on the line instead of agreeing with itself.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvel::kvsim {

// The sum of the text's bytes, modulo 256.
uint8_t packetChecksum(std::string_view text);
// "$text#cs" with the checksum as two lower-case hex digits; checksumOffset
// is added to the checksum to send a damaged one.
std::string framePacket(std::string_view text, uint8_t checksumOffset = 0);
// Run-length encoding as GDB stubs use it: a run of four or more equal
// characters becomes the character, '*' and a count byte (29 + further
// repetitions, at most 97); counts that would give '#' or '$' are shortened.
std::string encodeRunLength(std::string_view text);

// The value of one hex digit of either case, -1 for any other character.
int hexDigit(char c);
// Two lower-case digits per byte, in memory order.
std::string hexBytes(std::span<const uint8_t> bytes);

}  // namespace korvel::kvsim
