// SPDX-License-Identifier: MIT
#include "link/gdb_remote.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "support/line_peer.h"
#include "support/recording_ui.h"

namespace korvel {
namespace {

using namespace std::chrono_literals;

// The test plays the boot monitor on an in-memory line: its answers wait in
// the line before the exchange starts, and what the tool sent is taken
// afterwards. A guard stops the exchange if it hangs, so a fault fails the
// test instead.
class SendGdbTest : public ::testing::Test {
  protected:
    // The reporter is given the address of ui, so ui is declared ahead of ctx and outlives it;
    // peer is built from ctx and therefore comes last.
    SendGdbTest() {
        ctx.reporter.events = &ui;
        ctx.reporter.prompter = &ui;
    }

    // Runs one SendGDB call against bytes already queued on the line, so no thread has to play the
    // monitor. expected and noReply go straight through to SendGDB; a cancelled exchange records a
    // failure and gives back the value-initialised result.
    GdbResult exchange(const std::string& monitor, const std::string& text, std::string* expected,
                       bool noReply = false) {
        peer.say(monitor);
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        std::thread guard([&] {
            std::unique_lock lock(mutex);
            // The predicate covers spurious wake-ups and a notify that comes before the wait
            // begins; wait_for gives false only when 10 seconds pass with finished still unset.
            if (!done.wait_for(lock, 10s, [&] { return finished; })) ctx.session.stop.cancel();
        });
        GdbResult result{};
        try {
            result = SendGDB(ctx.reporter, peer.line(), text, expected, noReply);
        } catch (const DownloadCancelled&) {
            ADD_FAILURE() << "exchange hung";
        }
        {
            // Setting the flag under the mutex keeps the guard from checking it, missing the
            // notify and then sleeping out its full time.
            std::lock_guard lock(mutex);
            finished = true;
        }
        done.notify_one();
        // The guard's lambda refers to locals of this function, so it has to be joined before they
        // go out of scope.
        guard.join();
        return result;
    }
    // Gives what was sent since the previous call; the table tests rely on this to see one
    // exchange per case.
    std::string sent() { return peer.heard(); }

    test::RecordingUi ui;
    Context ctx;
    test::LinePeer peer{ctx};
};

// The two digits are the sum of the text's bytes modulo 256: for "Hc0" 0x48 + 0x63 + 0x30 = 0xdb.
// An empty text still makes a full frame, with sum 00.
TEST_F(SendGdbTest, FramesPacketsWithTheirChecksum) {
    const struct {
        const char* text;
        const char* frame;
    } cases[] = {{"c", "$c#63"}, {"Hc0", "$Hc0#db"}, {"qOffsets", "$qOffsets#4b"}, {"", "$#00"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(exchange("+", c.text, nullptr, true), GdbResult::Acked);
        EXPECT_EQ(sent(), c.frame);
    }
}

TEST_F(SendGdbTest, AcknowledgementWithoutReplyLeavesFollowingBytes) {
    // With noReply set, the exchange has to end at the '+' and read no further, or a later reader
    // of the line would lose the start of what follows.
    EXPECT_EQ(exchange("+$OK#9a", "c", nullptr, true), GdbResult::Acked);
    EXPECT_EQ(sent(), "$c#63");
    char rest[6];
    ASSERT_EQ(peer.line().read(rest, sizeof rest, 1000ms), sizeof rest);
    EXPECT_EQ(std::string(rest, sizeof rest), "$OK#9a");
}

TEST_F(SendGdbTest, RefusedPacketIsNotSentAgain) {
    std::string expected = "OK";
    EXPECT_EQ(exchange("-", "Hc0", &expected), GdbResult::Refused);
    EXPECT_EQ(sent(), "$Hc0#db");
    // The log shows the packet as framed, checksum included, while the caller's expected text
    // stays as it was.
    EXPECT_EQ(ui.log(), "  Stub NAK-ed ($Hc0#db)!\n");
    EXPECT_EQ(expected, "OK");
}

TEST_F(SendGdbTest, ReplyIsCheckedAcknowledgedAndCompared) {
    // A run is a character, '*' and a count byte whose value less 29 gives the extra copies. In
    // "0* " the space is 32, so 3 more zeros follow the first; in "0*#" the '#' is 35 and gives 6
    // more, and must not be taken for the end of the packet. Count 28 is below the range and adds
    // nothing. That literal is split because "\x1cb" would read the b as a third hex digit.
    const struct {
        const char* name;
        std::string monitor;
        const char* expected;  // nullptr: none given
        GdbResult result;
        // On a mismatch the caller's text is replaced by the reply after expansion, which is how
        // callers learn what came back.
        std::string bufferAfter;
    } cases[] = {
        {"plain match", "+$OK#9a", "OK", GdbResult::Matched, "OK"},
        {"stray bytes skipped", "xx+junk++$OK#9a", "OK", GdbResult::Matched, "OK"},
        {"upper-case digits", "+$OK#9A", "OK", GdbResult::Matched, "OK"},
        {"run length", "+$0* #7a", "0000", GdbResult::Matched, "0000"},
        {"count byte may be #", "+$0*##7d", "0000000", GdbResult::Matched, "0000000"},
        {"count 28 gives nothing",
         framePacket("a0*\x1c"
                     "b"),
         "ab", GdbResult::Matched, "ab"},
        {"mismatch copies reply", "+$E01#a6", "OK", GdbResult::Mismatch, "E01"},
        {"mismatch copies expansion", "+$0* #7a", "000", GdbResult::Mismatch, "0000"},
        {"no expectation", "+$E01#a6", nullptr, GdbResult::Replied, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string monitor = c.monitor;
        // framePacket gives no leading acknowledgement, so the one case built with it gets its '+'
        // here.
        if (monitor[0] == '$') monitor = "+" + monitor;
        std::string buffer = c.expected ? c.expected : "";
        EXPECT_EQ(exchange(monitor, "m0,2", c.expected ? &buffer : nullptr), c.result);
        EXPECT_EQ(buffer, c.bufferAfter);
        // The closing '+' is expected for mismatches too: it confirms the checksum, not the
        // content.
        EXPECT_EQ(sent(), framePacket("m0,2") + "+");
    }
    EXPECT_EQ(ui.log(), "");
}

TEST_F(SendGdbTest, BadChecksumIsRefused) {
    // The log line gives the computed sum, the two characters received and, in brackets, the value
    // read from them. Reading stops at the first character that is no hex digit, so "9g" counts as
    // 09 and "zz" as 00.
    const struct {
        const char* monitor;
        const char* log;
    } cases[] = {
        {"+$OK#00", "CSUM error 9a != 00 (00) in OK\n"},
        {"+$OK#9b", "CSUM error 9a != 9b (9b) in OK\n"},
        {"+$OK#zz", "CSUM error 9a != zz (00) in OK\n"},
        {"+$OK#9g", "CSUM error 9a != 9g (09) in OK\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.monitor);
        ui.clearLog();
        std::string expected = "OK";
        EXPECT_EQ(exchange(c.monitor, "g", &expected), GdbResult::BadChecksum);
        EXPECT_EQ(expected, "OK");
        // The '-' refuses the reply, and the exchange ends there without waiting for a second
        // copy.
        EXPECT_EQ(sent(), "$g#67-");
        EXPECT_EQ(ui.log(), c.log);
    }
}

// At most 511 characters of a reply are kept, counted after expansion. A reply of 512 therefore
// mismatches even when its kept part equals the expected text, while one of exactly 511 can still
// match.
TEST_F(SendGdbTest, OverlongRepliesAreCutAndNeverMatch) {
    const std::string longRaw(600, 'a');
    std::string runs;
    // Ten runs take only 30 bytes on the line but expand to 2270 zeros, so the limit is reached
    // during expansion and not while reading raw bytes.
    for (int i = 0; i < 10; ++i) runs += "0*\xff";  // 227 zeros each
    const struct {
        const char* name;
        std::string reply;
        std::string expected;
        GdbResult result;
        std::string bufferAfter;
    } cases[] = {
        {"raw", longRaw, "OK", GdbResult::Mismatch, std::string(511, 'a')},
        {"expanded", runs, "OK", GdbResult::Mismatch, std::string(511, '0')},
        {"equal prefix", std::string(512, 'a'), std::string(511, 'a'), GdbResult::Mismatch,
         std::string(511, 'a')},
        {"longest kept", std::string(511, 'a'), std::string(511, 'a'), GdbResult::Matched,
         std::string(511, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buffer = c.expected;
        // The checksum covers the whole reply, also the part not kept.
        EXPECT_EQ(exchange("+" + framePacket(c.reply), "g", &buffer), c.result);
        EXPECT_EQ(buffer, c.bufferAfter);
        EXPECT_EQ(sent(), "$g#67+");
    }
    // Without an expected text a reply that was cut still counts as Replied.
    EXPECT_EQ(exchange("+" + framePacket(longRaw), "g", nullptr), GdbResult::Replied);
}

TEST_F(SendGdbTest, DetailLinesGoToTheLogFileAtHighVerbosity) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("korvel-gdb-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ctx.reporter.logPath = dir / "dllog.txt";
    ctx.settings.logFile = 1;
    ctx.reporter.verbosity = 3;
    std::string expected = "0000";
    EXPECT_EQ(exchange("+$0* #7a", "m9000c00,2", &expected), GdbResult::Matched);
    std::ifstream in(ctx.reporter.logPath);
    std::stringstream text;
    text << in.rdbuf();
    // The log file gets the expanded reply, "0000", and not the "0* " that came over the line; the
    // screen log stays empty.
    EXPECT_EQ(text.str(), "  SendGDB 'm9000c00,2'\n  RecvGDB '0000' - comparing to '0000'\n\n");
    EXPECT_EQ(ui.log(), "");
    std::filesystem::remove_all(dir);
}

TEST_F(SendGdbTest, StopEndsAnExchangeWithASilentMonitor) {
    // The monitor says nothing here, so only the cancel from this second thread can end the wait.
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        ctx.session.stop.cancel();
    });
    EXPECT_THROW(static_cast<void>(SendGDB(ctx.reporter, peer.line(), "?", nullptr, false)),
                 DownloadCancelled);
    stopper.join();
    // The packet went out before the wait began, so the stop cuts short the waiting and not the
    // sending.
    EXPECT_EQ(sent(), "$?#3f");
}

TEST_F(SendGdbTest, AHangUpEndsAnExchangeAtOnce) {
    peer.hangUp();
    // A lost line raises its own exception type, which lets callers tell it from a stop asked for
    // by the user.
    EXPECT_THROW(static_cast<void>(SendGDB(ctx.reporter, peer.line(), "?", nullptr, false)),
                 LineLost);
    EXPECT_EQ(peer.line().lostError(), "hung up");
}

TEST_F(SendGdbTest, NoLineFailsWithoutWaiting) {
    peer.line().close();
    // A closed line is reported through the result and not by an exception. No guard runs here, so
    // a wait would hang the test.
    EXPECT_EQ(SendGDB(ctx.reporter, peer.line(), "?", nullptr, false), GdbResult::Refused);
}

}  // namespace
}  // namespace korvel
