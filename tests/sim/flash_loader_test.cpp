// SPDX-License-Identifier: MIT
// The simulated flash loader: its arithmetic and every command byte-exact
// over a pty, with the NOR flash underneath.
#include "sim/flash_loader.h"

#include <gtest/gtest.h>

#include "link/loader_commands.h"
#include "sim/loader_protocol.h"
#include "sim/simulator.h"
#include "sim_client.h"

namespace korvel::kvsim {
namespace {

using test::le32;
using test::SimClient;

// Taking ints lets the tests write plain hex literals without casts. Each value is narrowed to a
// byte, so only 0 to 255 survive unchanged.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
    return std::vector<uint8_t>(values.begin(), values.end());
}

// Each word, high byte first, is added to seven times the running sum, so 0x1234 then 0x0001 gives
// 4660 * 7 + 1 = 32621. The last case takes both reductions: 1500450270 * 7 + 65535 is
// 10503217425, which leaves 1913282833 in 32 bits, and subtracting the modulus 1500450271 gives
// 412832562.
TEST(BlockChecksumTest, FoldsBigEndianWords) {
    EXPECT_EQ(blockChecksum({}), 0u);
    EXPECT_EQ(blockChecksum(bytesOf({0x12, 0x34})), 4660u);
    EXPECT_EQ(blockChecksum(bytesOf({0x12, 0x34, 0x00, 0x01})), 32621u);
    // The product wraps at 32 bits before the reduction.
    EXPECT_EQ(blockChecksum(bytesOf({0xFF, 0xFF}), 1500450270u), 412832562u);
}

// Three words of 0xFFFF show the fold step by step: 65535, then 65535 * 7 + 65535 = 524280, then
// 524280 * 7 + 65535 = 3735495.
TEST(BlockChecksumTest, WorkedExamples) {
    struct Case {
        std::vector<uint8_t> data;
        // The sum of the data before this block. Passing an earlier result here must give the same
        // sum as one call over both blocks together.
        uint32_t start;
        uint32_t sum;
    };
    for (const Case& c : std::vector<Case>{
             {bytesOf({0x34, 0x12}), 0, 13330},  // the first byte is the high one
             {bytesOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), 0, 3735495},
             {bytesOf({0x12, 0x34, 0x56}), 0, 4660},  // a trailing odd byte is no word
             {bytesOf({0x00, 0x01}), 4660, 32621},    // a running sum carries on
             // 1500450270 * 7 + 1 wraps once at 2^32 and is then reduced.
             {bytesOf({0x00, 0x01}), 1500450270u, 412767028},
         })
        EXPECT_EQ(blockChecksum(c.data, c.start), c.sum) << c.data.size() << " from " << c.start;
}

TEST(LoaderArgumentTest, LeastSignificantByteFirst) {
    const std::vector<uint8_t> address = bytesOf({0x00, 0x00, 0x01, 0x0A});
    EXPECT_EQ(argumentValue(std::span<const uint8_t, 4>(address.data(), 4)), 0x0A010000u);
    // The explicit length is needed because the expected text starts with NUL bytes, at which a
    // plain literal would end. The next value has no zero byte and can do without.
    EXPECT_EQ(littleEndian32(0x0A010000u), std::string("\0\0\x01\x0A", 4));
    EXPECT_EQ(littleEndian32(0xFFFFFFFBu), "\xFB\xFF\xFF\xFF");
}

TEST(RtcCountTest, EncodingIsTheInverseOfTheToolsDecoding) {
    // The top byte holds minutes, the next one seconds and the low half the ticks within the
    // second, at 32768 ticks each. 2032388 ticks are 62 whole seconds and 772 ticks over, so 1
    // minute, 2 seconds and 0x0304.
    EXPECT_EQ(encodeRtcCount(2032388), 0x01020304u);
    // The values sit on both sides of each carry: 32767 and 32768 around the first second, 1966079
    // and 1966080 around the first minute.
    for (const uint64_t ticks :
         {0ull, 1ull, 32767ull, 32768ull, 1966079ull, 1966080ull, 123456789ull})
        EXPECT_EQ(static_cast<uint64_t>(korvel::decodeRtcCount(encodeRtcCount(ticks))), ticks)
            << ticks;
    // 2^40 ticks are more than 559000 minutes, far beyond what the top byte can hold.
    EXPECT_EQ(encodeRtcCount(uint64_t{1} << 40) >> 24, 255u);  // saturates
}

// Runs a simulator already in its loader, with a client on its pty at 38400 baud. Tests talk to it
// through the command helpers and look at the simulator directly for what the line does not show.
class LoaderTest : public ::testing::Test {
  protected:
    // Whatever options a test passes, the loader start and the short report interval are set here.
    // The simulator is started before its device path is opened.
    void startWith(SimOptions options) {
        options.startInLoader = true;
        options.reportInterval = std::chrono::milliseconds(20);
        sim_ = std::make_unique<Simulator>(options);
        sim_->start();
        ASSERT_TRUE(client_.open(sim_->devicePath(), 38400));
    }
    void SetUp() override { startWith({}); }
    // A command with 32-bit arguments; returns answerSize bytes and the mark.
    std::string command(const std::string& name, std::initializer_list<uint32_t> args = {},
                        std::size_t answerSize = 0) {
        // No separator or length goes between the name and its arguments. An answer longer than
        // asked for stays in the line and is returned by the next read; a shorter one comes back
        // short after the time-out.
        client_.write(name);
        for (const uint32_t a : args) client_.writeLe32(a);
        return client_.read(answerSize + 1);
    }
    // Sends the byte count and then the data, and returns only the mark. The block goes to no
    // flash address yet; a later "Ec" names where it is programmed.
    std::string transfer(const std::vector<uint8_t>& data) {
        client_.write("Ef");
        client_.writeLe32(static_cast<uint32_t>(data.size()));
        client_.write(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        return client_.read(1);
    }
    // The i >> 8 term makes neighbouring 256-byte stretches differ. Without it the bytes would
    // repeat every 256, and data landing a page off could go unnoticed.
    static std::vector<uint8_t> pattern(std::size_t size, uint8_t seed) {
        std::vector<uint8_t> data(size);
        for (std::size_t i = 0; i < size; ++i)
            data[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 8));
        return data;
    }

    // Declared before the client, so it is destroyed after it: the client closes its end while the
    // simulator still exists.
    std::unique_ptr<Simulator> sim_;
    SimClient client_;
};

TEST_F(LoaderTest, InformationCommandsAnswerByteExact) {
    // The helper is asked for no answer bytes, so it returns the "Y" where the mark would be, and
    // the mark is read separately.
    EXPECT_EQ(command("O"), "Y");
    EXPECT_EQ(client_.read(1), "%");
    EXPECT_EQ(command("Ei", {}, 4), le32(0x000122BA) + "%");
    EXPECT_EQ(command("Ep", {}, 4), le32(0x0A0003C0) + "%");
    EXPECT_EQ(command("C", {}, 4), le32(96000) + "%");
    // The date and the time each carry their NUL, 12 + 9 = 21 bytes, and the mark makes 22. The
    // length is spelled out so that the embedded NULs stay in the expected string.
    EXPECT_EQ(command("B", {}, 21), std::string("Feb 26 2002\0"
                                                "10:48:06\0%",
                                                22));
    EXPECT_EQ(command("D", {}, 64), std::string(64, '\xFF') + "%");
    EXPECT_EQ(command("Es", {0x0A010000, 0x10000}, 1), std::string("\x01%", 2));
    EXPECT_EQ(command("Eb", {0x0A070000, 0x40}, 4), le32(0x0A070000) + "%");
    for (const char test : std::string("0123"))
        EXPECT_EQ(command(std::string(1, test)), "%") << test;
}

// The block crosses the line between "EE", which starts the erase, and "EW", which waits for it.
// Programming comes after the wait because it can only clear bits. The block fills the first half
// of a 64 KiB range, so the blank check over the whole range answers 0 and the search for a free
// record ends at 0x0A018000.
TEST_F(LoaderTest, ProgramsASectorInTheToolsOrder) {
    const auto block = pattern(0x8000, 3);
    EXPECT_EQ(command("EE", {0x0A010000}), "%");
    EXPECT_EQ(transfer(block), "%");
    EXPECT_EQ(command("EW"), "%");
    EXPECT_EQ(command("Ec", {0x0A010000, 0x8000}), "%");
    EXPECT_EQ(command("ES", {0x0A010000, 0x8000}, 4), le32(blockChecksum(block)) + "%");
    const auto flash = sim_->flash();
    EXPECT_TRUE(std::equal(block.begin(), block.end(), flash.begin() + 0x10000));
    EXPECT_EQ(command("Es", {0x0A010000, 0x10000}, 1), std::string("\0%", 2));
    EXPECT_EQ(command("Eb", {0x0A010000, 0x40}, 4), le32(0x0A018000) + "%");  // first free record
}

// Nothing is erased between the two rounds, so each cell ends as the AND of both patterns. The
// checksum must match that AND and not the second block, and only the erase at the end makes the
// range blank again.
TEST_F(LoaderTest, ProgrammingOverDataOnlyClearsBits) {
    const auto first = pattern(0x2000, 1);
    const auto second = pattern(0x2000, 90);
    for (const auto* data : {&first, &second}) {
        ASSERT_EQ(transfer(*data), "%");
        ASSERT_EQ(command("Ec", {0x0A004000, 0x2000}), "%");
    }
    std::vector<uint8_t> anded(first.size());
    for (std::size_t i = 0; i < first.size(); ++i) anded[i] = first[i] & second[i];
    const std::string sum = command("ES", {0x0A004000, 0x2000}, 4);
    EXPECT_NE(sum, le32(blockChecksum(second)) + "%");  // the tool's mismatch
    EXPECT_EQ(sum, le32(blockChecksum(anded)) + "%");
    EXPECT_EQ(command("Ee", {0x0A004000}), "%");
    EXPECT_EQ(command("Es", {0x0A004000, 0x2000}, 1), std::string("\x01%", 2));
}

TEST_F(LoaderTest, RtcCountIsEightUpperCaseHexDigits) {
    EXPECT_EQ(command("j"), "%");
    const std::string answer = command("J", {}, 8);
    // Stops the test on a short answer, since back() needs a string that is not empty.
    ASSERT_EQ(answer.size(), 9u);
    // Index 8 is the mark, so the first character that is no upper-case hex digit must come right
    // after eight that are.
    EXPECT_EQ(answer.find_first_not_of("0123456789ABCDEF"), 8u);
    EXPECT_EQ(answer.back(), '%');
}

TEST_F(LoaderTest, ResetReturnsToTheMonitorAndGoEndsTheConversation) {
    client_.write("r");
    // The exchange skips whatever precedes the acknowledgement, then expects the monitor's stop
    // reply.
    EXPECT_EQ(test::gdbExchange(client_, "?")->text, "S05");
    EXPECT_EQ(sim_->resets(), 1);
    EXPECT_FALSE(sim_->receivedG());
}

TEST_F(LoaderTest, GoStartsTheFirmware) {
    client_.write("G");
    // "G" is followed by no read, so the test waits on the simulator's own state before asking
    // which program runs.
    ASSERT_TRUE(sim_->waitUntil([&] { return sim_->receivedG(); }));
    EXPECT_EQ(sim_->program(), Program::Firmware);
    client_.write("O");
    // Nothing has been read since "G", so an empty drain shows that neither "G" nor "O" was
    // answered.
    EXPECT_EQ(client_.drain(std::chrono::milliseconds(200)), "");
}

// One simulator setting and the exchange that shows it. The command holds its raw argument bytes,
// and the answer is complete, including the mark where one is expected.
struct ReceiverCase {
    const char* name;
    SimOptions options;
    std::string command;
    std::string answer;
};

// Replaces the base SetUp instead of extending it, so one simulator is started, with the case's
// options.
class ReceiverVariantTest : public LoaderTest, public ::testing::WithParamInterface<ReceiverCase> {
  protected:
    void SetUp() override { startWith(GetParam().options); }
};

// Changes a few fields of default options inside an expression, which lets each case below stand
// in one initializer.
SimOptions with(auto change) {
    SimOptions options;
    change(options);
    return options;
}

// Counts 0 to 63, so the block cannot be mistaken for the 64 bytes of 0xFF that the loader answers
// by default.
std::vector<uint8_t> sampleBlock() {
    std::vector<uint8_t> block(64);
    for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(i);
    return block;
}

std::string sampleBlockText() {
    const auto block = sampleBlock();
    return std::string(block.begin(), block.end());
}

// The two checksum cases lie on either side of the border at 0x0A010000, where sector 4 starts. A
// blank word sums to 0xFFFF; inside the bad sector the answer is one higher, while the last word
// before it is unaffected. The short block case expects 63 bytes and no mark.
INSTANTIATE_TEST_SUITE_P(
    Options, ReceiverVariantTest,
    ::testing::Values(
        ReceiverCase{"No56k", with([](SimOptions& o) { o.no56k = true; }), "O", "N%"},
        ReceiverCase{"FlashId", with([](SimOptions& o) { o.flashId = 0x002022C4; }), "Ei",
                     le32(0x002022C4) + "%"},
        ReceiverCase{"LegacyClock", with([](SimOptions& o) { o.legacyClock = -5; }), "C",
                     le32(0xFFFFFFFB) + "%"},
        ReceiverCase{"BuildStamp", with([](SimOptions& o) {
                         o.buildDate = "Sep  1 2004";
                         o.buildTime = "23:59:59";
                     }),
                     "B",
                     std::string("Sep  1 2004\0"
                                 "23:59:59\0%",
                                 22)},
        ReceiverCase{"ProdBlock", with([](SimOptions& o) { o.prodBlock = sampleBlock(); }), "D",
                     sampleBlockText() + "%"},
        ReceiverCase{"NoProdBlock", with([](SimOptions& o) { o.prodBlockAddress = 0; }), "Ep",
                     le32(0) + "%"},
        ReceiverCase{"StoppedRtc", with([](SimOptions& o) { o.rtcHz = 0; }), "J", "00000000%"},
        ReceiverCase{"ShortProdBlock", with([](SimOptions& o) { o.shortProdBlock = 63; }), "D",
                     std::string(63, '\xFF')},
        ReceiverCase{"ProdBlockAck", with([](SimOptions& o) { o.prodBlockAck = '#'; }), "D",
                     std::string(64, '\xFF') + "#"},
        ReceiverCase{"BadChecksumSector", with([](SimOptions& o) { o.badChecksumSectors = {4}; }),
                     std::string("ES") + le32(0x0A010000) + le32(2), le32(0xFFFF + 1) + "%"},
        ReceiverCase{"GoodChecksumSector", with([](SimOptions& o) { o.badChecksumSectors = {4}; }),
                     std::string("ES") + le32(0x0A00FFFE) + le32(2), le32(0xFFFF) + "%"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_P(ReceiverVariantTest, Answers) {
    client_.write(GetParam().command);
    // Reads exactly the expected length, so an answer that is too long shows up only in the drain
    // that follows.
    EXPECT_EQ(client_.read(GetParam().answer.size()), GetParam().answer);
    EXPECT_EQ(client_.drain(std::chrono::milliseconds(50)), "");  // and nothing more
}

// Test 1 passes first, which shows that only the listed test fails. The failing one answers "#"
// instead of the mark, then a headline and repeated fault lines.
TEST(SelfTestFailureTest, ReportsLinesUntilTheSessionEnds) {
    SimOptions options;
    options.startInLoader = true;
    options.failSelfTests = {2};
    options.reportInterval = std::chrono::milliseconds(10);
    Simulator sim(options);
    sim.start();
    SimClient client(sim.devicePath(), 38400);
    client.write("1");
    EXPECT_EQ(client.read(1), "%");
    client.write("2");
    // Stops at either mark, so a test that wrongly passed would show as "%" at once instead of as
    // a time-out.
    EXPECT_EQ(client.readThrough("%#"), "#");
    EXPECT_EQ(client.readThrough("\n"), "Self-test 2 (SRAM) failed\n");
    const auto next = client.readThrough("\n");
    ASSERT_TRUE(next);
    // rfind from position 0 can match only at the start, so this checks the prefix and leaves the
    // address open.
    EXPECT_EQ(next->rfind("T2: fault at 0x", 0), 0u) << *next;
    client.write("3");  // nobody listens any more
    EXPECT_EQ(client.readThrough("%", std::chrono::milliseconds(100)), std::nullopt);
}

}  // namespace
}  // namespace korvel::kvsim
