// SPDX-License-Identifier: MIT
#include "link/loader_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/line_peer.h"
#include "support/recording_ui.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

// The step is sum * 7 + word, reduced by a modulus: 4660 * 7 + 1 = 32621. In the wrapping case the
// 32-bit value is 1913282833 and the expected result lies 1500450271 below it; a wider type would
// give another remainder.
TEST(BlockChecksum, FoldsBigEndianWordsAndWrapsBeforeTheReduction) {
    EXPECT_EQ(blockChecksum(0, 0x1234), 4660u);
    EXPECT_EQ(blockChecksum(4660, 0x0001), 32621u);
    // 1500450270 * 7 + 0xFFFF wraps at 32 bits before the modulus.
    EXPECT_EQ(blockChecksum(1500450270u, 0xFFFF), 412832562u);
    EXPECT_EQ(blockChecksum(0, 0xFFFF), 0xFFFFu);

    const std::vector<uint8_t> data{0x12, 0x34, 0x00, 0x01};
    EXPECT_EQ(blockChecksum(data), 32621u);
    EXPECT_EQ(blockChecksum(std::span(data).first(3)), 4660u);  // a stray odd byte is no word
    // Passing the earlier sum as the start carries on the calculation, so data split at an even
    // offset gives the same result as in one piece.
    EXPECT_EQ(blockChecksum(std::span(data).subspan(2), 4660), 32621u);
}

// The top byte counts 1966080 ticks, the next one 32768, and the low 15 bits count single ticks.
// "01020304" is thus 1966080 + 2 * 32768 + 772 = 2032388.
TEST(RtcCount, DecodesTicksAndIgnoresBit15) {
    EXPECT_EQ(decodeRtcCount(parseRtcAnswer("01020304")), 2032388);
    EXPECT_EQ(decodeRtcCount(parseRtcAnswer("00008000")), 0);
    EXPECT_EQ(decodeRtcCount(parseRtcAnswer("0000ffff")), 0x7FFF);
    EXPECT_EQ(decodeRtcCount(parseRtcAnswer("0000FFFF")), 0x7FFF);
    EXPECT_EQ(decodeRtcCount(parseRtcAnswer("00050000")), 5 * 32768);
    EXPECT_EQ(decodeRtcCount(parseRtcAnswer("FFFFFFFF")), 255 * 1966080 + 255 * 32768 + 0x7FFF);
    // Parsing stops at the first character that is no hex digit and keeps the value so far.
    EXPECT_EQ(parseRtcAnswer("12x45678"), 0x12u);
}

// The test plays the loader on the other end of an in-memory line.
class LoaderWire : public ::testing::Test {
  protected:
    LoaderWire() {
        ctx.reporter.events = &ui;
        ctx.reporter.prompter = &ui;
        // A peer that goes wrong stops the test instead of hanging it.
        guard = std::thread([this] {
            std::unique_lock lock(mutex);
            // One 20-second limit covers the whole test, from the fixture's constructor to its
            // destructor.
            if (!done.wait_for(lock, 20s, [this] { return finished; })) ctx.session.stop.cancel();
        });
    }
    // The thread uses members of this object, so it is joined here, before they are destroyed.
    ~LoaderWire() override {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_all();
        guard.join();
    }
    // What the tool has sent.
    std::string sent() { return peer.heard(); }
    // Appending one character at a time keeps zero bytes, which a string made from a C literal
    // would cut off.
    static std::string bytes(std::initializer_list<int> values) {
        std::string s;
        for (int v : values) s += static_cast<char>(v);
        return s;
    }

    test::RecordingUi ui;
    Context ctx;
    test::LinePeer peer{ctx};
    // Refers to the line inside peer, so it has to stay declared after it.
    Line& port = peer.line();
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread guard;
};

// Numbers travel lowest byte first in both directions: 0x0A010000 goes out as 00 00 01 0A, and B9
// 22 01 00 comes back as 0x000122B9. Any byte left over from one answer would spoil the next, so
// the sequence also checks that each command ends exactly behind its '%'.
TEST_F(LoaderWire, CommandsWithArgumentsAndAnswers) {
    peer.say(bytes({0x01, 0x00, 0x00, 0x00}) + "%");
    EXPECT_EQ(isSectorBlank(port, 0x0A010000, 0x10000, kWaitForAll), 1);
    EXPECT_EQ(sent(), "Es" + bytes({0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x01, 0x00}));

    peer.say(bytes({0xB9, 0x22, 0x01, 0x00, '%'}));
    EXPECT_EQ(readFlashId(port, kWaitForAll), 0x000122B9u);
    EXPECT_EQ(sent(), "Ei");

    peer.say(bytes({0xFF, 0xFF, 0xFF, 0xFF, '%'}));
    // All bits set is an answer like any other and reads as -1, which differs from the empty
    // result given when no answer comes.
    EXPECT_EQ(readLegacyClock(port, kWaitForAll), -1);
    EXPECT_EQ(sent(), "C");

    // Answer bytes are taken as they come, even a '%' among them.
    peer.say(bytes({'%', 0x00, 0x00, 0x0A, '%'}));
    // The leading '%' is 0x25 and becomes the lowest byte of the address; searching for the end
    // mark too early would cut this answer.
    EXPECT_EQ(readProdBlockAddress(port, kWaitForAll), 0x0A000025u);
    EXPECT_EQ(sent(), "Ep");

    peer.say(bytes({0x40, 0x00, 0x07, 0x0A, '%'}));
    EXPECT_EQ(readBupAddress(port, 0x0A070000, 0x40, kWaitForAll), 0x0A070040u);
    EXPECT_EQ(sent(), "Eb" + bytes({0x00, 0x00, 0x07, 0x0A, 0x40, 0x00, 0x00, 0x00}));

    peer.say(bytes({0x78, 0x56, 0x34, 0x12, '%'}));
    EXPECT_EQ(flashChecksum(port, 0x0A004000, 0x2000, kWaitForAll), 0x12345678u);
    EXPECT_EQ(sent(), "ES" + bytes({0x00, 0x40, 0x00, 0x0A, 0x00, 0x20, 0x00, 0x00}));
}

// Each query, given an answer cut short within the time-out of its read:
// none, and the end mark is not waited for (what comes later is left on the
// line).
struct ShortQuery {
    const char* name;
    // Turns the different return types into one yes or no. isSectorBlank has no empty result, so a
    // missing answer has to read as "not blank".
    bool (*answered)(Line&, ReadTimeout);  // whether the query gave a value
    // The length of the answer without its end mark; the test sends one byte fewer.
    std::size_t answerBytes;
};
const ShortQuery kShortQueries[] = {
    {"C", [](Line& p, ReadTimeout t) { return readLegacyClock(p, t).has_value(); }, 4},
    {"Ei", [](Line& p, ReadTimeout t) { return readFlashId(p, t).has_value(); }, 4},
    {"Ep", [](Line& p, ReadTimeout t) { return readProdBlockAddress(p, t).has_value(); }, 4},
    {"Eb",
     [](Line& p, ReadTimeout t) { return readBupAddress(p, 0x0A070000, 0x40, t).has_value(); }, 4},
    {"Es", [](Line& p, ReadTimeout t) { return isSectorBlank(p, 0x0A010000, 0x10000, t); }, 1},
    {"ES",
     [](Line& p, ReadTimeout t) { return flashChecksum(p, 0x0A010000, 0x100, t).has_value(); }, 4},
};

// Runs each query with an incomplete answer, then puts "%Z" on the line and expects both bytes
// still there. Reading them also clears the line for the next query.
TEST_F(LoaderWire, AShortAnswerGivesNoneAndLeavesTheRestOnTheLine) {
    for (const ShortQuery& q : kShortQueries) {
        SCOPED_TRACE(q.name);
        // All but the last answer byte; 0x01 would read as "blank".
        peer.say(std::string(q.answerBytes - 1, '\x01'));
        // For "Es" the answer is one byte, so nothing at all was sent and the time-out alone has
        // to give false.
        EXPECT_FALSE(q.answered(port, 200ms));
        // Only the command letters matter here; the arguments are covered by the test above.
        EXPECT_EQ(sent().substr(0, 2), std::string(q.name).substr(0, 2));
        peer.say("%Z");
        char rest[2] = {};
        ASSERT_EQ(port.read(rest, 2, 200ms), 2u);
        EXPECT_EQ(std::string(rest, 2), "%Z");
    }
}

TEST(LoaderCommandsWithoutLine, NothingIsSentAndNothingAwaited) {
    Context ctx;
    test::LinePeer peer(ctx);
    Line& none = peer.line();
    none.close();
    // kWaitForAll sets no time limit, so the calls can return only because they notice the closed
    // line.
    for (const ShortQuery& q : kShortQueries) EXPECT_FALSE(q.answered(none, kWaitForAll)) << q.name;
    int32_t ticks = 7;
    EXPECT_EQ(readRtcMeasure(none, ticks, kWaitForAll), kRtcAbsent);
    // The caller's variable keeps its value when no measurement came, so the return code has to be
    // checked before ticks is used.
    EXPECT_EQ(ticks, 7);
    // Commands without an answer return at once rather than wait for ever.
    eraseSector(none, 0x0A070000);
    startErase(none, 0x0A000000);
    waitErase(none);
    programBlock(none, 0x0A008000, 0x8000);
    startRtcMeasure(none);
}

TEST_F(LoaderWire, CommandsWithoutAnswerWaitForTheEndMarkPastOtherBytes) {
    struct Case {
        const char* name;
        void (*run)(Line&);
        std::string wire;
    };
    // The lambdas capture nothing and so convert to plain function pointers. As an example of the
    // argument order, "Ec" sends the address 0x0A008000 as 00 80 00 0A and then the length 0x8000
    // as 00 80 00 00.
    const Case cases[] = {
        {"Ee", [](Line& p) { eraseSector(p, 0x0A070000); }, "Ee" + bytes({0x00, 0x00, 0x07, 0x0A})},
        {"EE", [](Line& p) { startErase(p, 0x0A000000); }, "EE" + bytes({0x00, 0x00, 0x00, 0x0A})},
        {"EW", [](Line& p) { waitErase(p); }, "EW"},
        {"Ec", [](Line& p) { programBlock(p, 0x0A008000, 0x8000); },
         "Ec" + bytes({0x00, 0x80, 0x00, 0x0A, 0x00, 0x80, 0x00, 0x00})},
        {"j", [](Line& p) { startRtcMeasure(p); }, "j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Noise before the mark is discarded; what follows the mark stays.
        peer.say("x\r\n%Z");
        c.run(port);
        EXPECT_EQ(sent(), c.wire);
        char rest = 0;
        // Stopping right behind the mark matters because the next answer may already be on the
        // line; taking the 'Z' here also empties it for the next case.
        ASSERT_EQ(port.read(&rest, 1, 200ms), 1u);
        EXPECT_EQ(rest, 'Z');
    }
}

TEST_F(LoaderWire, TransferBlockSendsRawDataAndReturnsItsChecksum) {
    std::vector<uint8_t> block(0x8000);
    // i * 7 alone repeats every 256 bytes. Adding the high part of the index shifts each stretch
    // by one, so byte 256 is 1 where byte 0 is 0, and a misplaced stretch would show.
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    // The mark is queued before the call, since no thread answers while the block is being sent.
    peer.say("%");
    EXPECT_EQ(transferBlock(port, block), blockChecksum(block));
    const std::string wire = sent();
    // The header takes 6 bytes: the two command letters and the length, lowest byte first. The
    // data follows unescaped, even where it contains a '%'.
    EXPECT_EQ(wire.substr(0, 6), "Ef" + bytes({0x00, 0x80, 0x00, 0x00}));
    EXPECT_EQ(wire.substr(6), std::string(block.begin(), block.end()));

    const std::vector<uint8_t> small{0x12, 0x34, 0x00, 0x01};
    peer.say("%");
    EXPECT_EQ(transferBlock(port, small), 32621u);
    EXPECT_EQ(sent(), "Ef" + bytes({0x04, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01}));

    peer.say("%");
    // An empty block still sends its header, with length zero, and its checksum is the start value
    // 0.
    EXPECT_EQ(transferBlock(port, {}), 0u);
    EXPECT_EQ(sent(), "Ef" + bytes({0x00, 0x00, 0x00, 0x00}));

    // An odd length is announced and sent without its last byte.
    const std::vector<uint8_t> odd{0x12, 0x34, 0x56};
    peer.say("%");
    // The length announced and the checksum both leave out the odd byte: 2 bytes go out, and the
    // sum is 0x1234 = 4660.
    EXPECT_EQ(transferBlock(port, odd), 4660u);
    EXPECT_EQ(sent(), "Ef" + bytes({0x02, 0x00, 0x00, 0x00, 0x12, 0x34}));
}

TEST_F(LoaderWire, RtcMeasureDecodesOrReportsAbsence) {
    // -1 serves as a marker: if it is still there afterwards, the call did not write to ticks.
    int32_t ticks = -1;
    peer.say("01020304%");
    EXPECT_EQ(readRtcMeasure(port, ticks, 300ms), 0);
    EXPECT_EQ(ticks, 2032388);
    EXPECT_EQ(sent(), "J");

    ticks = -1;
    EXPECT_EQ(readRtcMeasure(port, ticks, 300ms), kRtcAbsent);  // silence
    EXPECT_EQ(ticks, -1);

    peer.say("0102");  // a partial answer counts as none
    // Four of the eight digits would parse as a number, so the length has to be checked before the
    // text is decoded.
    EXPECT_EQ(readRtcMeasure(port, ticks, 300ms), kRtcAbsent);
    EXPECT_EQ(ticks, -1);
}

// A text is read up to its zero byte but kept only up to the given length. Of the 40 D's 31 are
// returned and 9 discarded, so the next read begins at the time text and not in the middle of the
// date.
TEST_F(LoaderWire, BuildTextsKeepTheirStorageAndStayInStep) {
    const std::string longDate(40, 'D');
    peer.say(longDate + std::string(1, '\0') + "10:48:06" + std::string(1, '\0') + "%");
    EXPECT_EQ(readLoaderText(port, 31, kWaitForAll), std::string(31, 'D'));
    EXPECT_EQ(readLoaderText(port, 31, kWaitForAll), "10:48:06");
    uint8_t end = 0;
    // The end mark is not part of the text protocol read here and stays for the caller to take.
    EXPECT_EQ(port.read(&end, 1, 200ms), 1u);
    EXPECT_EQ(end, '%');
    // A read that returns nothing ends a text as a zero byte would.
    EXPECT_EQ(readLoaderText(port, 31, 200ms), "");
}

TEST_F(LoaderWire, WaitingForTheEndMarkEndsWithAStop) {
    std::thread stopper([this] {
        std::this_thread::sleep_for(50ms);
        ctx.session.stop.cancel();
    });
    // Nothing was put on the line, so this wait has no other way to end than the stop.
    EXPECT_THROW(waitErase(port), DownloadCancelled);
    stopper.join();
}

}  // namespace
}  // namespace korvel
