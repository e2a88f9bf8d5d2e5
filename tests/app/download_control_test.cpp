// SPDX-License-Identifier: MIT
#include "app/download_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "base/output.h"
#include "base/version.h"
#include "support/logged_context.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

// A worker that waits on the line until it is stopped, as a download on a
// silent receiver does.
RunOutcome silentWorker(Context& ctx) {
    // The hour is only an upper bound, because stopping the session wakes the sleep early. The
    // worker then still reports Finished, so the TimedOut and Stopped outcomes the tests expect
    // have to come from the control, not from the worker.
    ctx.session.stop.sleepFor(std::chrono::hours(1));
    return outcomeOf(RunEnd::Finished);
}

using DownloadControlTest = test::LoggedContext;

TEST_F(DownloadControlTest, WatchdogExpiresOnTheThirdTickInBatchMode) {
    ctx_.options.batchMode = true;
    ctx_.settings.firmware.set("fw.s3");
    DownloadControl control(ctx_, silentWorker);
    control.command();
    EXPECT_TRUE(ctx_.session.running);
    // Starting leaves the watchdog at 3, so two ticks bring it to 1 with the worker still running,
    // and the third makes it expire.
    EXPECT_EQ(ctx_.reporter.watchdog.left(), 3);
    control.watchdogTick();
    control.watchdogTick();
    EXPECT_TRUE(ctx_.session.running);
    control.watchdogTick();
    control.join();  // the worker has been woken
    EXPECT_FALSE(ctx_.session.running);
    ASSERT_TRUE(control.outcome());
    const RunOutcome outcome = *control.outcome();
    EXPECT_EQ(outcome.end, RunEnd::TimedOut);
    // silentWorker never sets a title, so this is the stage a download has before its worker names
    // one.
    EXPECT_EQ(outcome.stage, "Init");
    EXPECT_EQ(exitStatusFor(outcome, RunMode::Batch), 3u);
    // Batch mode must not open a box that waits for an answer; the outcome is told in the status
    // line, the log and the exit status instead.
    EXPECT_TRUE(ui_.messages().empty());
    EXPECT_TRUE(endsProgram(outcome, RunMode::Batch, false));
    EXPECT_TRUE(ui_.idle());
    const std::string line =
        "Timeout: the receiver stopped answering during Init; nothing was written yet";
    EXPECT_EQ(ui_.statusText(), line);
    EXPECT_NE(ui_.log().find(line + "\n"), std::string::npos);
    EXPECT_TRUE(ui_.hasEvent("title:Error"));
}

TEST_F(DownloadControlTest, WatchdogExpiryShowsTheTimeoutBoxOutsideBatchMode) {
    ctx_.settings.audio = 1;
    DownloadControl control(ctx_, silentWorker);
    control.startDownload();
    // Armed with 1 after the start, the watchdog expires on the very next tick.
    ctx_.reporter.watchdog.arm(1);
    control.watchdogTick();
    control.join();
    ASSERT_EQ(ui_.messages().size(), 1u);
    EXPECT_EQ(ui_.messages()[0].caption, "Timeout!");
    EXPECT_EQ(ui_.messages()[0].text,
              "Connection to target failed or interrupted!\n\nCheck cables and power of your GPS "
              "receiver.");
    ASSERT_TRUE(ui_.outcome());
    EXPECT_EQ(ui_.outcome()->end, RunEnd::TimedOut);
    // The same kind of outcome gives 3 in batch mode and 0 here, so the exit status depends on the
    // run mode as well as on how the run ended.
    EXPECT_EQ(exitStatusFor(*ui_.outcome(), RunMode::Window), 0u);
    EXPECT_FALSE(endsProgram(*ui_.outcome(), RunMode::Window, false));
}

TEST_F(DownloadControlTest, WatchdogThatIsOffNeverCountsAndProgressReArmsIt) {
    DownloadControl control(ctx_, silentWorker);
    control.startDownload();
    ctx_.reporter.watchdog.off();
    // Five ticks are more than the three that end a download in batch mode, so a watchdog that
    // still counted while off would show up here.
    for (int i = 0; i < 5; ++i) control.watchdogTick();
    EXPECT_TRUE(ctx_.reporter.watchdog.isOff());
    EXPECT_TRUE(ctx_.session.running);
    ctx_.reporter.watchdog.arm(1);
    setProgressPos(ctx_.reporter, 1);
    // Progress replaces the count and does not add to it: 1 becomes 8, not 9.
    EXPECT_EQ(ctx_.reporter.watchdog.left(), 8);
    // Wakes the worker, which would otherwise sleep out its hour.
    control.stopDownload();
}

TEST_F(DownloadControlTest, StopReturnsToIdleAndLogsTheInterruption) {
    ctx_.settings.logFile = 1;
    DownloadControl control(ctx_, [](Context& ctx) {
        logMessage(ctx.reporter, "- Writing Flash\n");
        return silentWorker(ctx);
    });
    // command() acts as a toggle: the first call starts the download and the second one, made
    // while it runs, stops it.
    control.command();
    control.command();  // the button now reads "Stop"
    control.join();
    EXPECT_FALSE(ctx_.session.running);
    EXPECT_TRUE(ui_.idle());
    EXPECT_TRUE(ctx_.session.stop.cancelled());
    const std::string file = logFile();
    // The header opens with an empty line. The hour may be padded with a blank, so " 9:05:07"
    // matches as well as "19:05:07", and the closing rule must be exactly 51 hyphens because a
    // line break stands on both sides of it.
    EXPECT_TRUE(std::regex_search(
        file, std::regex("^\n--- [ 0-9]\\d:\\d\\d:\\d\\d --- \\d+\\. \\d+\\. \\d{4} -+\n"
                         "   Korvel Firmware Download Version 1\\.4\\.3\n"
                         "   built " +
                         std::string(kBuiltText) + "\n-{51}\n")))
        << file;
    EXPECT_NE(file.find("Interrupted by user\n"), std::string::npos);
    EXPECT_EQ(ctx_.reporter.verbosity.load(), 3);
    // The worker itself returned Finished after being woken, so the stop has to take precedence
    // over the worker's own result.
    EXPECT_EQ(control.outcome()->end, RunEnd::Stopped);
    EXPECT_EQ(exitStatusFor(*control.outcome(), RunMode::Window), 0u);
    EXPECT_FALSE(ui_.hasEvent("title:Error"));
}

// A worker that has reached a stage and, for some rows, sent an erase.
DownloadControl::Worker workerAt(const char* stage, bool touched) {
    // The captures are copies, so the worker can outlive this call. Only the pointer to the stage
    // is copied, though, so its text must last as long as the worker; the callers pass string
    // literals.
    return [stage, touched](Context& ctx) {
        // Sets the stage that the tests poll for before they stop the download or look at its
        // facts.
        setTitle(ctx.reporter, stage);
        if (touched) ctx.reporter.facts.flashTouched = true;
        // Leaves a progress line in the status text, which the stop's own line must replace.
        setStatusText(ctx.reporter, "Sector 0/11: Transfer   3% done (1.0 kB/s) Erase");
        return silentWorker(ctx);
    };
}

TEST_F(DownloadControlTest, StopEndsWithOneLineThatSaysWhatTheReceiverHolds) {
    struct Case {
        StopCause cause;
        const char* stage;
        bool touched;
        // Expected both as the final status text and as a whole line in the pane and the file.
        const char* line;
        // Expected in attended mode too, not just in batch mode.
        uint32_t batchStatus;
        bool interruptedInFile;
    };
    // The statuses for signals are 128 plus the signal's number: SIGINT is 2 and gives 130,
    // SIGTERM is 15 and gives 143, SIGHUP is 1 and gives 129. The button shares 130 with Ctrl-C.
    const Case cases[] = {
        {StopCause::Button, "Testing", false,
         "Stopped by user during Testing: nothing was written yet", 130, true},
        {StopCause::Button, "Erase & Write", true,
         "Stopped by user during Erase & Write: the flash is partly written; run the download "
         "again",
         130, true},
        {StopCause::Interrupt, "Erase & Write", true,
         "Stopped by user (Ctrl-C) during Erase & Write: the flash is partly written; run the "
         "download again",
         130, true},
        {StopCause::Terminate, "Init", false,
         "Stopped by user (SIGTERM) during Init: nothing was written yet", 143, false},
        {StopCause::HangUp, "Erase & Write", true,
         "Stopped by user (SIGHUP) during Erase & Write: the flash is partly written; run the "
         "download again",
         129, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        for (const bool batch : {false, true}) {
            // The cases share one log path, so a file left by the pass before could satisfy or
            // spoil the searches below.
            std::filesystem::remove(ctx_.reporter.logPath);
            ctx_.settings.logFile = 1;
            ctx_.options.batchMode = batch;
            DownloadControl control(ctx_, workerAt(c.stage, c.touched));
            control.startDownload();
            while (ctx_.reporter.stage.get() != c.stage) std::this_thread::yield();
            while (c.touched && !ctx_.reporter.facts.flashTouched) std::this_thread::yield();
            // The stop may come only after the waits above. Sent earlier, it could find the worker
            // still in its first stage or the flash not yet touched, and the line would differ
            // from the expected one.
            control.stopDownload(c.cause);
            control.join();
            EXPECT_TRUE(ui_.idle());
            EXPECT_EQ(ui_.statusText(), c.line);
            const std::vector<std::string> lines = ui_.logLines();
            // Guards the index below, which would wrap around with fewer than two lines.
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], c.line) << "the stop's line, then the summary";
            EXPECT_TRUE(lines.back().starts_with("Total time ")) << lines.back();
            // Both passes of a case expect the same line in the same pane, so a count of 1 in the
            // second pass also shows that the first run's text is gone.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(c.line)), 1);
            const std::string file = logFile();
            EXPECT_NE(file.find(std::string(c.line) + "\n"), std::string::npos);
            EXPECT_EQ(file.find("Interrupted by user\n") != std::string::npos, c.interruptedInFile);
            ASSERT_TRUE(control.outcome());
            const RunOutcome outcome = *control.outcome();
            EXPECT_EQ(outcome.stage, c.stage);
            // The worker sets flashTouched but no byte count, so that flag alone is enough to make
            // the flash count as partly written.
            EXPECT_EQ(outcome.flash, c.touched ? FlashState::PartlyWritten : FlashState::Untouched);
            EXPECT_EQ(exitStatusFor(outcome, batch ? RunMode::Batch : RunMode::Attended),
                      c.batchStatus);
            EXPECT_FALSE(ui_.hasEvent("title:Error"));
        }
    }
}

TEST_F(DownloadControlTest, StartClearsTheFactsOfTheLastDownload) {
    // Stale values stand in for an earlier download; the worker below changes none of them, so the
    // zeros must come from the start itself.
    ctx_.reporter.facts.bytesToWrite = 100;
    ctx_.reporter.facts.bytesWritten = 50;
    ctx_.reporter.facts.sectorsWritten = 3;
    ctx_.reporter.facts.flashTouched = true;
    ctx_.session.stopCause = StopCause::HangUp;
    DownloadControl control(ctx_, workerAt("Testing", false));
    control.startDownload();
    while (ctx_.reporter.stage.get() != "Testing") std::this_thread::yield();
    EXPECT_EQ(ctx_.reporter.facts.bytesToWrite.load(), 0u);
    EXPECT_EQ(ctx_.reporter.facts.bytesWritten.load(), 0u);
    EXPECT_EQ(ctx_.reporter.facts.sectorsWritten.load(), 0u);
    EXPECT_FALSE(ctx_.reporter.facts.flashTouched.load());
    EXPECT_EQ(ctx_.session.stopCause.load(), StopCause::None);
    control.stopDownload();
    control.join();
    // The leftover HangUp would have added "(SIGHUP)" to this line, and the leftover flashTouched
    // would have called the flash partly written.
    EXPECT_EQ(ui_.statusText(), "Stopped by user during Testing: nothing was written yet");
}

TEST_F(DownloadControlTest, UnwritableLogFileIsReportedAndTheDownloadStarts) {
    ctx_.settings.logFile = 1;
    ctx_.reporter.logPath = dir_;  // a directory
    DownloadControl control(ctx_, [](Context&) { return outcomeOf(RunEnd::Finished); });
    control.startDownload();
    control.join();
    // The complaint has to be the first text in the pane, directly followed by the summary, since
    // this worker logs nothing.
    EXPECT_TRUE(ui_.log().starts_with("Unable to write log file!\nTotal time ")) << ui_.log();
    EXPECT_EQ(ctx_.settings.logFile.load(), 0);
}

TEST_F(DownloadControlTest, LateTickAfterTheWorkerEndedDoesNothing) {
    DownloadControl control(ctx_, [](Context&) { return outcomeOf(RunEnd::Failed, 0x50001); });
    control.startDownload();
    control.join();
    // A tick that still counted would take this 1 to 0 and expire, turning the worker's Failed
    // into TimedOut.
    ctx_.reporter.watchdog.arm(1);
    control.watchdogTick();
    EXPECT_EQ(ctx_.reporter.watchdog.left(), 1);
    EXPECT_EQ(control.outcome()->end, RunEnd::Failed);
    EXPECT_EQ(control.outcome()->status, 0x50001u);
}

TEST_F(DownloadControlTest, TheReceiversClockReachesTheSettingsOnlyWhenLearnt) {
    struct Case {
        const char* what;
        // Empty when the worker never learnt the receiver's clock; the setting must then keep its
        // old value.
        std::optional<int32_t> found;
        int32_t want;
    };
    const Case cases[] = {{"learnt", 123456, 123456}, {"never asked", std::nullopt, 97000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case, because the first one leaves 123456 behind.
        ctx_.settings.clockOffset = 97000;
        // The worker refers to c, so it must be joined before the loop moves on. It reports a
        // failure on purpose: a clock that was learnt is kept even when the download fails.
        DownloadControl control(ctx_, [&](Context& ctx) {
            ctx.session.receiverClock = c.found;
            return outcomeOf(RunEnd::Failed, 0x50001);
        });
        control.startDownload();
        control.join();
        EXPECT_EQ(ctx_.settings.clockOffset.load(), c.want);
    }
}

}  // namespace
}  // namespace korvel
