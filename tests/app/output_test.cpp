/*
 * Checks where messages, details and progress end up. Each test adjusts the context's settings or
 * log path, calls the output functions and reads back the pane and the log file. Messages reach
 * both, details only the file, and a file that cannot be opened switches file logging off without
 * losing the pane's text.
 */
#include "app/output.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/logged_context.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

using OutputTest = test::LoggedContext;

TEST_F(OutputTest, MessagesReachPaneAndFileDetailsOnlyFile) {
    ctx_.settings.logFile = 1;
    // No line break ends this piece, so the next message continues the same line.
    logMessage(ctx_, "- Test %i (%s) ", 0, "MON UP");
    logMessage(ctx_, "Passed\n");
    logDetail(ctx_, "  SendGDB '%s'\n", "g");
    EXPECT_EQ(ui_.logLines(), (std::vector<std::string>{"- Test 0 (MON UP) Passed"}));
    EXPECT_EQ(logFile(), "- Test 0 (MON UP) Passed\n  SendGDB 'g'\n");
}

TEST_F(OutputTest, NothingGoesToTheFileWhenLogfileIsOff) {
    logMessage(ctx_, "pane only\n");
    logDetail(ctx_, "dropped\n");
    EXPECT_EQ(ui_.log(), "pane only\n");
    EXPECT_FALSE(fs::exists(ctx_.logPath));
}

TEST_F(OutputTest, UnwritableLogFileClearsLogfileAndKeepsThePane) {
    ctx_.logPath = dir_;  // a directory cannot be opened for appending
    ctx_.settings.logFile = 1;
    logMessage(ctx_, "first\n");
    EXPECT_EQ(ctx_.settings.logFile.load(), 0);
    EXPECT_EQ(ui_.log(), "first\n");
}

TEST_F(OutputTest, LongMessagesAreCutAt1023Characters) {
    ctx_.settings.logFile = 1;
    const std::string longText(5000, 'x');
    logMessage(ctx_, "%s", longText.c_str());
    EXPECT_EQ(ui_.log().size(), kMaxMessageLength);
    EXPECT_EQ(logFile().size(), kMaxMessageLength);
}

TEST_F(OutputTest, ProgressReArmsTheWatchdogUnlessItIsOff) {
    ctx_.settings.timeoutFactor = 2;
    // Progress replaces the count: with a factor of 2, 3 becomes 16, not 19. An off watchdog must
    // stay off, or progress would start it again.
    ctx_.watchdogCounter = 3;
    setProgressPos(ctx_, 5);
    EXPECT_EQ(ctx_.watchdogCounter.load(), 16);
    EXPECT_EQ(ui_.progressPos(), 5);

    ctx_.watchdogCounter = kWatchdogOff;
    setProgressPos(ctx_, 6);
    EXPECT_EQ(ctx_.watchdogCounter.load(), kWatchdogOff);
    EXPECT_EQ(ui_.progressPos(), 6);
}

}  // namespace
}  // namespace korvel
