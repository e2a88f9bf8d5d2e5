// SPDX-License-Identifier: MIT
#include "download/prod_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/output.h"
#include "download/receiver_port.h"
#include "support/pty_pair.h"
#include "support/recording_ui.h"

namespace korvel {
namespace {

using Block = std::array<uint8_t, kProdBlockSize>;

// Stores v with its highest byte first: i = 0 shifts by 24, i = 3 by 0, so 0x0102 becomes 00 00 01
// 02.
void put32(Block& b, std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// The first byte is widened to unsigned before the shift, since 0x80 or more shifted by 24 does
// not fit a signed int. The other three stay below 2^24 and need no cast.
uint32_t get32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3];
}

// The tests change single fields of this block, so the rest has to pass the checks: marker 037F13,
// hardware version 0x0102, counter 5 and clock 100000, which is accepted without a prompt.
Block validBlock() {
    Block b{};
    put32(b, 0, 0x037F1300);
    put32(b, 8, 0x0102);
    b[14] = 0;
    b[15] = 5;
    std::strcpy(reinterpret_cast<char*>(&b[16]), "SN4711");
    put32(b, 48, 100000);
    return b;
}

// One recorder serves as both event sink and prompter, so log lines and questions end up in the
// same place. It is declared before the context that points to it and therefore outlives it.
class ProdBlockTest : public ::testing::Test {
  protected:
    ProdBlockTest() {
        ctx.reporter.events = &ui;
        ctx.reporter.prompter = &ui;
    }
    // The block renewed with the fixture's legacy readout; the clock chosen.
    int32_t process(Block& b) { return processProdBlock(ctx, b, legacyClock); }
    // The events are held in a local first, so that begin and end belong to the same container.
    // The count covers the whole test so far, not just the last call.
    std::size_t prompts() const {
        const auto events = ui.events();
        return static_cast<std::size_t>(std::count_if(
            events.begin(), events.end(), [](const auto& e) { return e.rfind("ask:", 0) == 0; }));
    }
    // The whole line must match, indentation included; a part of it does not count.
    bool logged(const std::string& line) const {
        const auto lines = ui.logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    test::RecordingUi ui;
    Context ctx;
    // Differs from the 100000 in validBlock and from the fixed 96000, so the resulting clock shows
    // which source was chosen.
    int32_t legacyClock = 77000;
};

TEST_F(ProdBlockTest, ErasedBlockIsRenewedFromScratch) {
    Block b;
    b.fill(0xFF);
    const int32_t clock = process(b);
    // The marker is written anew, the word at 4 is cleared and the version at 8 becomes the
    // default 0x161. Byte 12 becomes 1, byte 13 keeps its 0xFF, and the erased counter 0xFFFF
    // turns into 1.
    const std::array<uint8_t, 16> head{0x03, 0x7F, 0x13, 0x00, 0x00, 0x00, 0x00, 0x00,
                                       0x00, 0x00, 0x01, 0x61, 0x01, 0xFF, 0x00, 0x01};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), b.begin()));
    EXPECT_EQ(b[16], 0);  // serial number emptied
    // An erased clock field reads as -1, which is no acceptable clock, so the legacy readout takes
    // its place.
    EXPECT_EQ(get32(&b[48]), 77000u);
    EXPECT_TRUE(std::all_of(b.begin() + 52, b.end(), [](uint8_t v) { return v == 0xFF; }));
    EXPECT_EQ(ui.log(),
              "  Using default for hw version\n"
              "  HW Version 161\n"
              "  Update Counter 1\n"
              "  Using Legacy Clock 77000 (was -1)\n"
              "  S# ''\n");
    EXPECT_EQ(clock, 77000);
}

TEST_F(ProdBlockTest, FieldRules) {
    struct Case {
        const char* name;
        uint32_t marker;
        uint32_t hwVersion;
        uint16_t counter;
        uint32_t wantHwVersion;
        // The word at offset 4 belongs with the hardware version: it survives when the version is
        // accepted and is cleared when the default replaces it.
        uint32_t wantHwWord;
        uint16_t wantCounter;
        const char* wantSerial;
    };
    // A version passes with its upper half zero, its high byte at most 0x0C and its low byte at
    // most 0xC6; otherwise 0x161 is used. An invalid marker empties the serial number but still
    // counts 41 up to 42, except for the old block word, which gives 2. Counter 0xFFFE may reach
    // 0xFFFF, but 0xFFFF itself counts as erased and gives 1, not 0.
    const Case cases[] = {
        {"valid block, fourth marker byte ignored", 0x037F1307, 0x0102, 5, 0x0102, 0xAABBCCDD, 6,
         "SN4711"},
        {"old block word restarts the counter", 0xDF02A005, 0x0102, 41, 0x0102, 0xAABBCCDD, 2, ""},
        {"other invalid marker", 0x037F1200, 0x0102, 41, 0x0102, 0xAABBCCDD, 42, ""},
        {"highest valid hw version", 0x037F1300, 0x0CC6, 5, 0x0CC6, 0xAABBCCDD, 6, "SN4711"},
        {"hw version 0", 0x037F1300, 0x0000, 5, 0x0000, 0xAABBCCDD, 6, "SN4711"},
        {"hw version high byte too big", 0x037F1300, 0x0D00, 5, 0x161, 0, 6, "SN4711"},
        {"hw version low byte too big", 0x037F1300, 0x00C7, 5, 0x161, 0, 6, "SN4711"},
        {"hw version upper half set", 0x037F1300, 0x10000, 5, 0x161, 0, 6, "SN4711"},
        {"counter just below erased", 0x037F1300, 0x0102, 0xFFFE, 0x0102, 0xAABBCCDD, 0xFFFF,
         "SN4711"},
        {"erased counter", 0x037F1300, 0x0102, 0xFFFF, 0x0102, 0xAABBCCDD, 1, "SN4711"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Block b = validBlock();
        put32(b, 0, c.marker);
        put32(b, 4, 0xAABBCCDD);
        put32(b, 8, c.hwVersion);
        b[12] = 0;
        // Byte 12 starts at 0 to show that it is set to 1; byte 13 gets a pattern that must come
        // through unchanged.
        b[13] = 0x5A;
        b[14] = static_cast<uint8_t>(c.counter >> 8);
        b[15] = static_cast<uint8_t>(c.counter);
        process(b);
        EXPECT_EQ(get32(&b[0]), 0x037F1300u);
        EXPECT_EQ(get32(&b[4]), c.wantHwWord);
        EXPECT_EQ(get32(&b[8]), c.wantHwVersion);
        EXPECT_EQ(b[12], 1);
        EXPECT_EQ(b[13], 0x5A);
        EXPECT_EQ(b[14] << 8 | b[15], c.wantCounter);
        EXPECT_STREQ(reinterpret_cast<const char*>(&b[16]), c.wantSerial);
        EXPECT_TRUE(logged(formatMessage("  S# '%s'", c.wantSerial)));
        EXPECT_TRUE(logged(formatMessage("  Update Counter %i", c.wantCounter)));
        EXPECT_EQ(prompts(), 0u);
    }
}

TEST_F(ProdBlockTest, ClockChoice) {
    struct Case {
        int32_t pbClock;
        int32_t legacy;
        bool prompt;
        int32_t want;
        const char* line;
    };
    // Two checks follow each other. The block's clock is taken from 40000 to 150000, otherwise the
    // legacy one; then the chosen value is checked again, and there 40000 no longer passes. With 0
    // in the block and 150001 as legacy, the legacy line is logged first and the fixed clock
    // replaces it afterwards.
    const Case cases[] = {
        {150000, 0, false, 150000, "  Using PB Clock 150000"},
        {50000, 0, false, 50000, "  Using PB Clock 50000"},
        {150001, 120000, false, 120000, "  Using Legacy Clock 120000 (was 150001)"},
        {39999, 50000, false, 50000, "  Using Legacy Clock 50000 (was 39999)"},
        {40000, 120000, true, 96000, "  Using PB Clock 40000"},  // accepted, yet asked for
        {0, 0, true, 96000, "  Using Legacy Clock 0 (was 0)"},
        {0, 150001, true, 96000, "  Using Legacy Clock 150001 (was 0)"},
    };
    ui.onAskText = [](std::string&) { return false; };  // Cancel keeps 96000
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        ui.clearLog();
        legacyClock = c.legacy;
        Block b = validBlock();
        put32(b, 48, static_cast<uint32_t>(c.pbClock));
        // Prompts add up over the rows, so the difference gives this row's share.
        const std::size_t asksBefore = prompts();
        const int32_t clock = process(b);
        EXPECT_TRUE(logged(c.line));
        EXPECT_EQ(logged("  No! Using Fixed Clock 96000"), c.prompt);
        EXPECT_EQ(prompts() - asksBefore, c.prompt ? 1u : 0u);
        EXPECT_EQ(static_cast<int32_t>(get32(&b[48])), c.want);
        EXPECT_EQ(clock, c.want);
    }
}

TEST_F(ProdBlockTest, ClockPromptTakesTheLeadingNumberWithWatchdogOff) {
    struct Case {
        const char* entry;
        int32_t want;
    };
    // The number is read as far as it goes: leading blanks and a sign are accepted, "123456 Hz"
    // stops at the blank, and text without digits gives 0. The entry is not checked against the
    // clock limits again, so -5 and 20 are stored as they are.
    const Case cases[] = {{"123456 Hz", 123456}, {"abc", 0}, {"  -5", -5}, {"20", 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        ui.clearLog();
        // With the block's clock also 0, neither source is usable and the prompt must come.
        legacyClock = 0;
        // Armed beforehand, so that the negative reading inside the handler proves it was switched
        // off before the question, not merely never started.
        ctx.reporter.watchdog.arm(24);
        std::string preset;
        int32_t watchdogDuringPrompt = 0;
        // The text goes both ways: it arrives holding the preset and leaves holding the answer.
        // The handler refers to locals of this pass, so each pass has to install its own.
        ui.onAskText = [&](std::string& text) {
            preset = text;
            watchdogDuringPrompt = ctx.reporter.watchdog.left();
            text = c.entry;
            return true;
        };
        Block b = validBlock();
        put32(b, 48, 0);
        const int32_t clock = process(b);
        EXPECT_EQ(preset, "96000");
        EXPECT_LT(watchdogDuringPrompt, 0);
        EXPECT_TRUE(ctx.reporter.watchdog.isOff());
        EXPECT_TRUE(ui.hasEvent("ask:Enter Clock Offset:See the manual for explanation"));
        EXPECT_TRUE(logged(formatMessage("  Using %i", c.want)));
        EXPECT_EQ(static_cast<int32_t>(get32(&b[48])), c.want);
        EXPECT_EQ(clock, c.want);
    }
}

TEST_F(ProdBlockTest, LogOrderForAValidBlock) {
    Block b = validBlock();
    process(b);
    // Comparing the whole log fixes the order and rules out extra lines. The version 0x0102 is
    // printed in hex without prefix or leading zero, the counter in decimal after its increase
    // from 5.
    EXPECT_EQ(ui.log(),
              "  HW Version 102\n"
              "  Update Counter 6\n"
              "  Using PB Clock 100000\n"
              "  S# 'SN4711'\n");
}

TEST_F(ProdBlockTest, FullSerialFieldIsLoggedWithinTheField) {
    Block b = validBlock();
    // The 32 letters fill bytes 16 to 47 and leave no terminator, so the field's length has to end
    // the text.
    std::memset(&b[16], 'A', 32);
    process(b);
    EXPECT_TRUE(logged("  S# '" + std::string(32, 'A') + "'"));
}

TEST_F(ProdBlockTest, SerialNumberControlBytesAreShownEscapedButKeptInTheBlock) {
    Block b = validBlock();
    const char serial[] = "SN\x1b]2;x\x07\x1b[2J";
    // The size includes the literal's terminator, which ends the new serial number inside the
    // field.
    std::memcpy(&b[16], serial, sizeof serial);
    process(b);
    // The doubled backslashes stand for plain text: the log shows a backslash, an x and two hex
    // digits in place of each control byte.
    EXPECT_TRUE(logged("  S# 'SN\\x1B]2;x\\x07\\x1B[2J'")) << ui.log();
    EXPECT_EQ(ui.log().find('\x1b'), std::string::npos);
    EXPECT_EQ(std::memcmp(&b[16], serial, sizeof serial), 0);
}

TEST(ProdBlockImage, BlockInFrontOfMarkerAndClockWordBehindIt) {
    FirmwareImage image;
    image.buffer.assign(0x200, 0xFF);
    // The block ends where the marker starts, so it lies at 0x100 - 64 = 0xC0. The clock word
    // follows the four marker bytes, at 0x104 to 0x107.
    image.marker = 0x100;
    Block b;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(writeProdBlockToImage(image, b));
    ASSERT_TRUE(writeClockWord(image, 96000));
    EXPECT_TRUE(std::equal(b.begin(), b.end(), image.buffer.begin() + 0xC0));
    EXPECT_EQ(image.buffer[0xBF], 0xFF);
    const std::vector<uint8_t> clock(image.buffer.begin() + 0x104, image.buffer.begin() + 0x108);
    // 96000 is 0x00017700, stored with the highest byte first.
    EXPECT_EQ(clock, (std::vector<uint8_t>{0x00, 0x01, 0x77, 0x00}));
    EXPECT_EQ(image.buffer[0x100], 0xFF);  // the marker itself stays
    EXPECT_EQ(image.buffer[0x108], 0xFF);

    // Zero is a value like others and must overwrite the 96000 written before.
    ASSERT_TRUE(writeClockWord(image, 0));
    EXPECT_EQ(get32(&image.buffer[0x104]), 0u);
}

TEST(ProdBlockImage, NoRoomOrNoMarkerWritesNothing) {
    FirmwareImage image;
    image.buffer.assign(0x100, 0xFF);
    Block b{};
    EXPECT_FALSE(writeProdBlockToImage(image, b));
    EXPECT_FALSE(writeClockWord(image, 1));
    image.marker = 0x20;  // less than 64 bytes in
    EXPECT_FALSE(writeProdBlockToImage(image, b));
    // 0xFC + 4 is 0x100, the size of the buffer, so the word would start just behind its last
    // byte.
    image.marker = 0xFC;  // clock word would pass the end
    EXPECT_FALSE(writeClockWord(image, 1));
    EXPECT_TRUE(
        std::all_of(image.buffer.begin(), image.buffer.end(), [](uint8_t v) { return v == 0xFF; }));
}

TEST(RtcFrequency, TicksOverMilliseconds) {
    // The result is ticks times 1000 divided by the milliseconds: 327680 * 1000 / 10000 = 32768.
    // An elapsed time of 0 counts as 1 ms, hence 5 ticks give 5000.
    EXPECT_EQ(rtcFrequency(327680, 10000), 32768);
    EXPECT_EQ(rtcFrequency(240000, 10000), 24000);
    EXPECT_EQ(rtcFrequency(32769, 1000), 32769);
    EXPECT_EQ(rtcFrequency(65537, 2000), 32768);  // truncated, not rounded
    EXPECT_EQ(rtcFrequency(5, 0), 5000);          // no division by zero
}

TEST(RtcFrequency, WarningOutsideTheWindow) {
    struct Case {
        long f;
        bool warn;
    };
    // Both limits, 25000 and 40000, still belong to the window. The frequency is logged either
    // way; the message box depends on the window.
    for (const Case c : {Case{24999, true}, Case{25000, false}, Case{32768, false},
                         Case{40000, false}, Case{40001, true}}) {
        SCOPED_TRACE(c.f);
        test::RecordingUi ui;
        Context ctx;
        ctx.reporter.events = &ui;
        ctx.reporter.prompter = &ui;
        reportRtcFrequency(ctx, c.f);
        EXPECT_EQ(ui.log(), formatMessage("  RTC frequency: %li\n", c.f));
        EXPECT_EQ(ui.messages().size(), c.warn ? 1u : 0u);
    }

    test::RecordingUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    reportRtcFrequency(ctx, 24000);
    ASSERT_EQ(ui.messages().size(), 1u);
    const auto m = ui.messages()[0];
    EXPECT_EQ(m.text,
              "Your GPS receiver has an uncalibrated RTC oscillator.\n"
              "The Frequency is 24.000000 kHz\n");
    EXPECT_EQ(m.caption, "RTC Oscillator");
    EXPECT_EQ(m.icon, MessageIcon::Error);
    EXPECT_FALSE(m.owned);
    EXPECT_TRUE(ctx.reporter.facts.rtcUncalibrated);
}

TEST(RtcFrequency, BatchModeMarksTheRunInsteadOfABox) {
    test::RecordingUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    ctx.options.batchMode = true;
    // 41000 lies above the window, so the fact is recorded as in the interactive case, while no
    // box holds up an unattended run.
    reportRtcFrequency(ctx, 41000);
    EXPECT_TRUE(ui.messages().empty());
    EXPECT_TRUE(ctx.reporter.facts.rtcUncalibrated);
    EXPECT_EQ(ui.log(), "  RTC frequency: 41000\n");
}

TEST(RtcCheck, StartsAndReadsTheCountOverTheLine) {
    using namespace std::chrono_literals;
    test::RecordingUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    test::PtyPair pty;
    auto port = openReceiverPort(ctx, pty.slavePath(), 38400);
    ASSERT_TRUE(port->isOpen());

    // The reply is put on the line before the call, because this one thread plays both ends and
    // could not answer while the call waits.
    pty.write("%");
    const uint32_t t0 = startRtcCheck(*port);
    EXPECT_EQ(pty.readAll(100ms), "j");

    // No ticks at all: a dead oscillator whatever the elapsed time.
    pty.write("00000000%");
    // Armed here so that the later check shows that finishing the measurement switches it off.
    ctx.reporter.watchdog.arm(16);
    finishRtcCheck(ctx, *port, t0);
    EXPECT_EQ(pty.readAll(100ms), "J");
    EXPECT_TRUE(ctx.reporter.watchdog.isOff());
    EXPECT_EQ(ui.log(), "  RTC frequency: 0\n");
    ASSERT_EQ(ui.messages().size(), 1u);
    EXPECT_EQ(
        ui.messages()[0].text,
        "Your GPS receiver has an uncalibrated RTC oscillator.\nThe Frequency is 0.000000 kHz\n");
}

}  // namespace
}  // namespace korvel
