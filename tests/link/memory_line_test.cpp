// SPDX-License-Identifier: MIT
#include "link/memory_line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace korvel {
namespace {

using namespace std::chrono_literals;

// The tool's end with a stop request, the receiver's without one, as kvsim
// serves it.
class MemoryLineTest : public ::testing::Test {
  protected:
    MemoryLineTest() {
        auto ends = MemoryLine::pair(
            {.name = "COM3", .device = "memory:tool", .stop = &stop, .log = {}},
            {.name = "receiver", .device = "memory:receiver", .stop = nullptr, .log = {}});
        tool = std::move(ends.first);
        receiver = std::move(ends.second);
    }
    std::string readSome(Line& line, std::size_t count, ReadTimeout timeout) {
        std::string buffer(count, '\0');
        buffer.resize(line.read(buffer.data(), count, timeout));
        return buffer;
    }

    CancelToken stop;
    std::unique_ptr<MemoryLine> tool;
    std::unique_ptr<MemoryLine> receiver;
};

TEST_F(MemoryLineTest, CarriesEveryByteValueBothWaysInOrder) {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_TRUE(tool->write(all.data(), all.size()));
    EXPECT_EQ(readSome(*receiver, all.size(), 1s), all);
    EXPECT_TRUE(receiver->write("ab", 2));
    EXPECT_TRUE(receiver->write("cd", 2));
    EXPECT_EQ(readSome(*tool, 4, kWaitForAll), "abcd");
    EXPECT_EQ(tool->portName(), "COM3");
    EXPECT_EQ(tool->devicePath(), "memory:tool");
}

TEST_F(MemoryLineTest, EachReadEndsWithAllItsBytesOrAtItsOwnTimeOut) {
    EXPECT_EQ(readSome(*tool, 4, 50ms), "");
    ASSERT_TRUE(receiver->write("xy", 2));
    EXPECT_EQ(readSome(*tool, 4, 50ms), "xy");
    // Without a time-out the read waits for the bytes still to come.
    std::thread late([&] {
        std::this_thread::sleep_for(30ms);
        EXPECT_TRUE(receiver->write("1234", 4));
    });
    EXPECT_EQ(readSome(*tool, 4, kWaitForAll), "1234");
    late.join();
}

TEST_F(MemoryLineTest, StopWakesABlockedRead) {
    std::thread stopper([&] {
        std::this_thread::sleep_for(30ms);
        stop.cancel();
    });
    char byte = 0;
    EXPECT_THROW(static_cast<void>(tool->read(&byte, 1, kWaitForAll)), DownloadCancelled);
    stopper.join();
    EXPECT_THROW(tool->write("a", 1), DownloadCancelled);
}

TEST_F(MemoryLineTest, ClosingOneEndIsAHangUpForTheOther) {
    ASSERT_TRUE(receiver->write("ok", 2));
    std::thread hangUp([&] {
        std::this_thread::sleep_for(30ms);
        receiver->close();
    });
    // The bytes sent before the close still arrive; the wait after them
    // ends with the loss.
    char buffer[4] = {};
    try {
        static_cast<void>(tool->read(buffer, sizeof buffer, kWaitForAll));
        ADD_FAILURE() << "no LineLost";
    } catch (const LineLost& lost) {
        EXPECT_STREQ(lost.what(), "memory:tool: hung up");
        EXPECT_EQ(lost.device(), "memory:tool");
    }
    hangUp.join();
    EXPECT_EQ(std::string(buffer, 2), "ok");
    EXPECT_EQ(tool->lostError(), "hung up");
    EXPECT_THROW(tool->write("a", 1), LineLost);
    EXPECT_FALSE(receiver->isOpen());
    EXPECT_FALSE(receiver->write("a", 1));
    EXPECT_EQ(readSome(*receiver, 1, 10ms), "");
}

TEST_F(MemoryLineTest, RateDtrAndPurgeAsTheOtherEndSeesThem) {
    EXPECT_EQ(receiver->peerRate(), 38400);
    EXPECT_TRUE(tool->setRate(192000));
    EXPECT_EQ(receiver->peerRate(), 192000);
    EXPECT_EQ(tool->peerRate(), 38400);
    EXPECT_FALSE(tool->setRate(0));
    EXPECT_EQ(tool->raiseDtr(), DtrResult::NoSuchLine);

    ASSERT_TRUE(receiver->write("stale", 5));
    tool->purge();
    EXPECT_EQ(readSome(*tool, 1, 10ms), "");
    // The serving side's calls never block and never throw.
    EXPECT_TRUE(tool->deliver("ab", 2));
    EXPECT_EQ(receiver->waiting(), 2u);
    char two[2] = {};
    EXPECT_EQ(receiver->take(two, 8), 2u);
    tool->close();
    EXPECT_FALSE(receiver->peerOpen());
    EXPECT_FALSE(receiver->deliver("a", 1));
    EXPECT_EQ(tool->raiseDtr(), DtrResult::Failed);
}

}  // namespace
}  // namespace korvel
