// SPDX-License-Identifier: MIT
// The stub's packet framing, run-length encoding and hex text, pinned with
// literal packets worked out by hand rather than with the tool's encoder.
#include "sim/gdb_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_client.h"

namespace korvel::kvsim {
namespace {

using test::expandRunLength;

TEST(RunLengthTest, ExpandsBackAndNeverProducesFrameCharacters) {
    for (std::size_t length = 1; length <= 300; ++length) {
        const std::string text = "a" + std::string(length, '0') + "b";
        const std::string encoded = encodeRunLength(text);
        EXPECT_EQ(expandRunLength(encoded), text) << length;
        EXPECT_EQ(encoded.find_first_of("#$"), std::string::npos) << length;
    }
}

TEST(RunLengthTest, EncodesLikeAStub) {
    EXPECT_EQ(encodeRunLength("000"), "000");  // short runs stay
    EXPECT_EQ(encodeRunLength("0000"), "0* ");
    EXPECT_EQ(encodeRunLength("0000000"), "0*\"0");  // 6 more would be '#'
    EXPECT_EQ(encodeRunLength(std::string(98, 'f')), "f*~");
}

TEST(FramePacketTest, ChecksumIsTheSumOfTheText) {
    EXPECT_EQ(framePacket("c"), "$c#63");
    EXPECT_EQ(framePacket("Hc0"), "$Hc0#db");
    EXPECT_EQ(framePacket("OK", 1), "$OK#9b");
}

TEST(FramePacketTest, KnownPacketsOfTheDownload) {
    struct Case {
        std::string text;
        uint8_t offset;
        std::string framed;
    };
    for (const Case& c : std::vector<Case>{
             {"g", 0, "$g#67"},
             {"?", 0, "$?#3f"},
             {"Hc-1", 0, "$Hc-1#09"},  // a checksum below 16 keeps its leading zero
             {"qOffsets", 0, "$qOffsets#4b"},
             {"m8000788,2", 0, "$m8000788,2#3a"},
             {"", 0, "$#00"},
             {"S05", 0xFF, "$S05#b7"},         // a damaged checksum wraps at 8 bits
             {"\xFF\xFF", 0, "$\xFF\xFF#fe"},  // bytes above 0x7F count unsigned
         })
        EXPECT_EQ(framePacket(c.text, c.offset), c.framed) << c.text;
}

TEST(HexTextTest, DigitsOfEitherCaseAndNothingBesideThem) {
    const std::string digits = "0123456789abcdefABCDEF";
    for (std::size_t i = 0; i < digits.size(); ++i)
        EXPECT_EQ(hexDigit(digits[i]), i < 16 ? static_cast<int>(i) : static_cast<int>(i) - 6)
            << digits[i];
    // The neighbours of each digit range in ASCII.
    for (const char c : std::string("/:@G`g \0*#", 10)) EXPECT_EQ(hexDigit(c), -1) << int{c};
    const std::vector<uint8_t> bytes = {0x00, 0x0F, 0xA5, 0xFF};
    EXPECT_EQ(hexBytes(bytes), "000fa5ff");
    EXPECT_EQ(hexBytes({}), "");
}

}  // namespace
}  // namespace korvel::kvsim
