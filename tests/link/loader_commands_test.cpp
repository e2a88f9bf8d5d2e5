// SPDX-License-Identifier: MIT
#include "link/loader_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "download/receiver_port.h"
#include "support/pty_pair.h"
#include "support/recording_ui.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

TEST(BlockChecksum, FoldsBigEndianWordsAndWrapsBeforeTheReduction) {
    EXPECT_EQ(blockChecksum(0, 0x1234), 4660u);
    EXPECT_EQ(blockChecksum(4660, 0x0001), 32621u);
    // 1500450270 * 7 + 0xFFFF wraps at 32 bits before the modulus.
    EXPECT_EQ(blockChecksum(1500450270u, 0xFFFF), 412832562u);
    EXPECT_EQ(blockChecksum(0, 0xFFFF), 0xFFFFu);

    const std::vector<uint8_t> data{0x12, 0x34, 0x00, 0x01};
    EXPECT_EQ(blockChecksum(data), 32621u);
    EXPECT_EQ(blockChecksum(std::span(data).first(3)), 4660u);  // a stray odd byte is no word
    EXPECT_EQ(blockChecksum(std::span(data).subspan(2), 4660), 32621u);
}

TEST(RtcCount, DecodesTicksAndIgnoresBit15) {
    EXPECT_EQ(decodeRtcCount(parseRtcAnswer("01020304")), 2032388);
    EXPECT_EQ(decodeRtcCount(parseRtcAnswer("00008000")), 0);
    EXPECT_EQ(decodeRtcCount(parseRtcAnswer("0000ffff")), 0x7FFF);
    EXPECT_EQ(decodeRtcCount(parseRtcAnswer("0000FFFF")), 0x7FFF);
    EXPECT_EQ(decodeRtcCount(parseRtcAnswer("00050000")), 5 * 32768);
    EXPECT_EQ(decodeRtcCount(parseRtcAnswer("FFFFFFFF")), 255 * 1966080 + 255 * 32768 + 0x7FFF);
    EXPECT_EQ(parseRtcAnswer("12x45678"), 0x12u);
}

// The test plays the loader on the master side of a pseudo-terminal.
class LoaderWire : public ::testing::Test {
  protected:
    LoaderWire() {
        ctx.events = &ui;
        ctx.prompter = &ui;
        port = openReceiverPort(ctx, pty.slavePath(), 38400);
        // A peer that goes wrong stops the test instead of hanging it.
        guard = std::thread([this] {
            std::unique_lock lock(mutex);
            if (!done.wait_for(lock, 20s, [this] { return finished; })) ctx.stop.cancel();
        });
    }
    ~LoaderWire() override {
        {
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_all();
        guard.join();
    }
    void SetUp() override { ASSERT_TRUE(port.isOpen()); }
    // What the tool sent, once the line has been quiet for a moment.
    std::string sent() { return pty.readAll(100ms); }
    static std::string bytes(std::initializer_list<int> values) {
        std::string s;
        for (int v : values) s += static_cast<char>(v);
        return s;
    }

    test::RecordingUi ui;
    Context ctx;
    test::PtyPair pty;
    SerialPort port;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread guard;
};

TEST_F(LoaderWire, CommandsWithArgumentsAndAnswers) {
    pty.write(bytes({0x01, 0x00, 0x00, 0x00}) + "%");
    EXPECT_EQ(isSectorBlank(port, 0x0A010000, 0x10000), 1);
    EXPECT_EQ(sent(), "Es" + bytes({0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x01, 0x00}));

    pty.write(bytes({0xB9, 0x22, 0x01, 0x00, '%'}));
    EXPECT_EQ(readFlashId(port), 0x000122B9u);
    EXPECT_EQ(sent(), "Ei");

    pty.write(bytes({0xFF, 0xFF, 0xFF, 0xFF, '%'}));
    EXPECT_EQ(readLegacyClock(port), -1);
    EXPECT_EQ(sent(), "C");

    // Answer bytes are taken as they come, even a '%' among them.
    pty.write(bytes({'%', 0x00, 0x00, 0x0A, '%'}));
    EXPECT_EQ(readProdBlockAddress(port), 0x0A000025u);
    EXPECT_EQ(sent(), "Ep");

    pty.write(bytes({0x40, 0x00, 0x07, 0x0A, '%'}));
    EXPECT_EQ(readBupAddress(port, 0x0A070000, 0x40), 0x0A070040u);
    EXPECT_EQ(sent(), "Eb" + bytes({0x00, 0x00, 0x07, 0x0A, 0x40, 0x00, 0x00, 0x00}));

    pty.write(bytes({0x78, 0x56, 0x34, 0x12, '%'}));
    EXPECT_EQ(flashChecksum(port, 0x0A004000, 0x2000), 0x12345678u);
    EXPECT_EQ(sent(), "ES" + bytes({0x00, 0x40, 0x00, 0x0A, 0x00, 0x20, 0x00, 0x00}));
}

// Each query, given an answer cut short within the read time-out: none, and
// the end mark is not waited for (what comes later is left on the line).
struct ShortQuery {
    const char* name;
    bool (*answered)(SerialPort&);  // whether the query gave a value
    std::size_t answerBytes;
};
const ShortQuery kShortQueries[] = {
    {"C", [](SerialPort& p) { return readLegacyClock(p).has_value(); }, 4},
    {"Ei", [](SerialPort& p) { return readFlashId(p).has_value(); }, 4},
    {"Ep", [](SerialPort& p) { return readProdBlockAddress(p).has_value(); }, 4},
    {"Eb", [](SerialPort& p) { return readBupAddress(p, 0x0A070000, 0x40).has_value(); }, 4},
    {"Es", [](SerialPort& p) { return isSectorBlank(p, 0x0A010000, 0x10000); }, 1},
    {"ES", [](SerialPort& p) { return flashChecksum(p, 0x0A010000, 0x100).has_value(); }, 4},
};

TEST_F(LoaderWire, AShortAnswerGivesNoneAndLeavesTheRestOnTheLine) {
    ASSERT_TRUE(setUartTimeout(port, 200));
    for (const ShortQuery& q : kShortQueries) {
        SCOPED_TRACE(q.name);
        // All but the last answer byte; 0x01 would read as "blank".
        pty.write(std::string(q.answerBytes - 1, '\x01'));
        EXPECT_FALSE(q.answered(port));
        EXPECT_EQ(sent().substr(0, 2), std::string(q.name).substr(0, 2));
        pty.write("%Z");
        char rest[2] = {};
        ASSERT_EQ(readUart(port, rest, 2), 2u);
        EXPECT_EQ(std::string(rest, 2), "%Z");
    }
}

TEST(LoaderCommandsWithoutPort, NothingIsSentAndNothingAwaited) {
    SerialPort none;
    for (const ShortQuery& q : kShortQueries) EXPECT_FALSE(q.answered(none)) << q.name;
    int32_t ticks = 7;
    EXPECT_EQ(readRtcMeasure(none, ticks), kRtcAbsent);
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
        void (*run)(SerialPort&);
        std::string wire;
    };
    const Case cases[] = {
        {"Ee", [](SerialPort& p) { eraseSector(p, 0x0A070000); },
         "Ee" + bytes({0x00, 0x00, 0x07, 0x0A})},
        {"EE", [](SerialPort& p) { startErase(p, 0x0A000000); },
         "EE" + bytes({0x00, 0x00, 0x00, 0x0A})},
        {"EW", [](SerialPort& p) { waitErase(p); }, "EW"},
        {"Ec", [](SerialPort& p) { programBlock(p, 0x0A008000, 0x8000); },
         "Ec" + bytes({0x00, 0x80, 0x00, 0x0A, 0x00, 0x80, 0x00, 0x00})},
        {"j", [](SerialPort& p) { startRtcMeasure(p); }, "j"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Noise before the mark is discarded; what follows the mark stays.
        pty.write("x\r\n%Z");
        c.run(port);
        EXPECT_EQ(sent(), c.wire);
        char rest = 0;
        ASSERT_EQ(readUart(port, &rest, 1), 1u);
        EXPECT_EQ(rest, 'Z');
    }
}

TEST_F(LoaderWire, TransferBlockSendsRawDataAndReturnsItsChecksum) {
    std::vector<uint8_t> block(0x8000);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
    pty.write("%");
    // The line holds less than a block: read while the block goes out.
    auto reader = std::async(std::launch::async, [&] { return pty.read(6 + block.size(), 10s); });
    EXPECT_EQ(transferBlock(port, block), blockChecksum(block));
    const std::string wire = reader.get();
    EXPECT_EQ(wire.substr(0, 6), "Ef" + bytes({0x00, 0x80, 0x00, 0x00}));
    EXPECT_EQ(wire.substr(6), std::string(block.begin(), block.end()));

    const std::vector<uint8_t> small{0x12, 0x34, 0x00, 0x01};
    pty.write("%");
    EXPECT_EQ(transferBlock(port, small), 32621u);
    EXPECT_EQ(sent(), "Ef" + bytes({0x04, 0x00, 0x00, 0x00, 0x12, 0x34, 0x00, 0x01}));

    pty.write("%");
    EXPECT_EQ(transferBlock(port, {}), 0u);
    EXPECT_EQ(sent(), "Ef" + bytes({0x00, 0x00, 0x00, 0x00}));

    // An odd length is announced and sent without its last byte.
    const std::vector<uint8_t> odd{0x12, 0x34, 0x56};
    pty.write("%");
    EXPECT_EQ(transferBlock(port, odd), 4660u);
    EXPECT_EQ(sent(), "Ef" + bytes({0x02, 0x00, 0x00, 0x00, 0x12, 0x34}));
}

TEST_F(LoaderWire, RtcMeasureDecodesOrReportsAbsence) {
    ASSERT_TRUE(setUartTimeout(port, 300));
    int32_t ticks = -1;
    pty.write("01020304%");
    EXPECT_EQ(readRtcMeasure(port, ticks), 0);
    EXPECT_EQ(ticks, 2032388);
    EXPECT_EQ(sent(), "J");

    ticks = -1;
    EXPECT_EQ(readRtcMeasure(port, ticks), kRtcAbsent);  // silence
    EXPECT_EQ(ticks, -1);

    pty.write("0102");  // a partial answer counts as none
    EXPECT_EQ(readRtcMeasure(port, ticks), kRtcAbsent);
    EXPECT_EQ(ticks, -1);
}

TEST_F(LoaderWire, BuildTextsKeepTheirStorageAndStayInStep) {
    const std::string longDate(40, 'D');
    pty.write(longDate + std::string(1, '\0') + "10:48:06" + std::string(1, '\0') + "%");
    EXPECT_EQ(readLoaderText(port, 31), std::string(31, 'D'));
    EXPECT_EQ(readLoaderText(port, 31), "10:48:06");
    ASSERT_TRUE(setUartTimeout(port, 200));
    uint8_t end = 0;
    EXPECT_EQ(readUart(port, &end, 1), 1u);
    EXPECT_EQ(end, '%');
    // A read that returns nothing ends a text as a zero byte would.
    EXPECT_EQ(readLoaderText(port, 31), "");
}

TEST_F(LoaderWire, WaitingForTheEndMarkEndsWithAStop) {
    std::thread stopper([this] {
        std::this_thread::sleep_for(50ms);
        ctx.stop.cancel();
    });
    EXPECT_THROW(waitErase(port), DownloadCancelled);
    stopper.join();
}

}  // namespace
}  // namespace korvel
