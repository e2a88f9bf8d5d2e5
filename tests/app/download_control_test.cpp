#include "app/download_control.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/output.h"
#include "app/version.h"
#include "support/logged_context.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A worker that waits on the line until it is stopped, as a download on a
// silent receiver does.
uint32_t silentWorker(Context& ctx) {
    ctx.stop.sleepFor(std::chrono::hours(1));
    return 0;
}

using DownloadControlTest = test::LoggedContext;

TEST_F(DownloadControlTest, WatchdogExpiresOnTheThirdTickInBatchMode) {
    ctx_.batchMode = true;
    ctx_.settings.firmware.set("fw.s3");
    DownloadControl control(ctx_, silentWorker);
    control.command();
    EXPECT_TRUE(ctx_.downloadRunning);
    EXPECT_EQ(ctx_.watchdogCounter.load(), 3);
    control.watchdogTick();
    control.watchdogTick();
    EXPECT_TRUE(ctx_.downloadRunning);
    control.watchdogTick();
    control.join();  // the worker has been woken
    EXPECT_FALSE(ctx_.downloadRunning);
    EXPECT_TRUE(control.timedOut());
    EXPECT_EQ(ctx_.exitStatus.load(), 3u);
    EXPECT_TRUE(ui_.messages().empty());
    EXPECT_TRUE(ui_.closed());
    EXPECT_TRUE(ui_.idle());
    EXPECT_EQ(ui_.statusText(), "fw.s3");
    EXPECT_TRUE(ui_.hasEvent("title:Error"));
}

TEST_F(DownloadControlTest, WatchdogExpiryShowsTheTimeoutBoxOutsideBatchMode) {
    ctx_.settings.audio = 1;
    DownloadControl control(ctx_, silentWorker);
    control.startDownload();
    ctx_.watchdogCounter = 1;
    control.watchdogTick();
    control.join();
    ASSERT_EQ(ui_.messages().size(), 1u);
    EXPECT_EQ(ui_.messages()[0].caption, "Timeout!");
    EXPECT_EQ(ui_.messages()[0].text,
              "Connection to target failed or interrupted!\n\nCheck cables and power of your GPS "
              "receiver.");
    EXPECT_TRUE(ui_.hasEvent("sound:fail"));
    EXPECT_EQ(ctx_.exitStatus.load(), 0u);
    EXPECT_FALSE(ui_.closed());
}

TEST_F(DownloadControlTest, WatchdogThatIsOffNeverCountsAndProgressReArmsIt) {
    DownloadControl control(ctx_, silentWorker);
    control.startDownload();
    ctx_.watchdogCounter = kWatchdogOff;
    for (int i = 0; i < 5; ++i) control.watchdogTick();
    EXPECT_EQ(ctx_.watchdogCounter.load(), kWatchdogOff);
    EXPECT_TRUE(ctx_.downloadRunning);
    ctx_.watchdogCounter = 1;
    setProgressPos(ctx_, 1);
    EXPECT_EQ(ctx_.watchdogCounter.load(), 8);
    control.stopDownload();
}

TEST_F(DownloadControlTest, StopReturnsToIdleAtOnceAndLogsTheInterruption) {
    ctx_.settings.logFile = 1;
    DownloadControl control(ctx_, [](Context& ctx) {
        logMessage(ctx, "- Writing Flash\n");
        return silentWorker(ctx);
    });
    control.command();
    control.command();  // the button now reads "Stop"
    EXPECT_FALSE(ctx_.downloadRunning);
    EXPECT_TRUE(ui_.idle());
    control.join();
    EXPECT_TRUE(ctx_.stop.cancelled());
    const std::string file = logFile();
    EXPECT_TRUE(std::regex_search(
        file, std::regex("^\n--- [ 0-9]\\d:\\d\\d:\\d\\d --- \\d+\\. \\d+\\. \\d{4} -+\n"
                         "   Korvel Firmware Download Version 1\\.4\\.3\n"
                         "   built " +
                         std::string(kBuiltText) + "\n-{51}\n")))
        << file;
    EXPECT_NE(file.find("Interrupted by user\n"), std::string::npos);
    EXPECT_EQ(ctx_.verbosity.load(), 3);
    EXPECT_EQ(ctx_.exitStatus.load(), 0u);
    EXPECT_FALSE(ui_.hasEvent("title:Error"));
}

TEST_F(DownloadControlTest, UnwritableLogFileIsReportedAndTheDownloadStarts) {
    ctx_.settings.logFile = 1;
    ctx_.logPath = dir_;  // a directory
    DownloadControl control(ctx_, [](Context&) { return 0u; });
    control.startDownload();
    control.join();
    EXPECT_EQ(ui_.log(), "Unable to write log file!\n");
    EXPECT_EQ(ctx_.settings.logFile.load(), 0);
}

TEST_F(DownloadControlTest, LateTickAfterTheWorkerEndedDoesNothing) {
    DownloadControl control(ctx_, [](Context& ctx) {
        resetAfterDownload(ctx);
        return 0x50001u;
    });
    control.startDownload();
    control.join();
    ctx_.watchdogCounter = 1;
    control.watchdogTick();
    EXPECT_EQ(ctx_.watchdogCounter.load(), 1);
    EXPECT_EQ(control.lastResult(), 0x50001u);
    EXPECT_FALSE(control.timedOut());
}

}  // namespace
}  // namespace korvel
