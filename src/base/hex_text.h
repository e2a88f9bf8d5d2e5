// SPDX-License-Identifier: MIT
// Hexadecimal text as the receiver's protocols and files carry it: GDB
// packets (lower case), S-records and the loader's RTC answer.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace korvel {

inline constexpr char kHexDigitsLower[] = "0123456789abcdef";
inline constexpr char kHexDigitsUpper[] = "0123456789ABCDEF";

// The value of one hex digit of either case, -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Two lower-case digits per byte, in memory order.
inline std::string hexText(std::span<const uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t b : bytes) {
        text += kHexDigitsLower[b >> 4];
        text += kHexDigitsLower[b & 0x0F];
    }
    return text;
}

}  // namespace korvel
