// SPDX-License-Identifier: MIT
#include "base/receiver_text.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

TEST(ReceiverText, OnlyPrintableAsciiPassesAsItIs) {
    struct Case {
        std::string text;
        std::string shown;
    };
    const Case cases[] = {
        {"KV-E2E-0001 ~!\"#", "KV-E2E-0001 ~!\"#"},
        // A window title set and the screen cleared by a serial number.
        {"\x1b]2;owned\x07\x1b[2J", "\\x1B]2;owned\\x07\\x1B[2J"},
        {std::string("A\0B", 3), "A\\x00B"},
        {"tab\there\r\n", "tab\\x09here\\x0D\\x0A"},
        // DEL, an 8-bit CSI and UTF-8 bytes are not text a receiver sends.
        {"\x7f\x9b"
         "2J\xc3\xa9",
         "\\x7F\\x9B2J\\xC3\\xA9"},
        {"", ""},
        // The four characters of an escape and the byte it stands for differ.
        {"SN\\xFF", "SN\\\\xFF"},
        {"SN\xFF", "SN\\xFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(escapeReceiverText(c.text), c.shown);
}

}  // namespace
}  // namespace korvel
