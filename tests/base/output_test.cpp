// SPDX-License-Identifier: MIT
#include "base/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "support/logged_context.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

using OutputTest = test::LoggedContext;

// Checks where log text ends up: messages go to the pane and, while the Logfile setting is on, to
// the file as well, details to the file alone. A test that wants the file turns the setting on
// before its first log call. When the file cannot be used the setting is cleared, and the text
// goes on in the pane. The last test covers the progress position and the watchdog that goes with
// it.
TEST_F(OutputTest, MessagesReachPaneAndFileDetailsOnlyFile) {
    ctx_.settings.logFile = 1;
    // No line break yet: the next call completes this line, so the pane shows one line and not
    // two.
    logMessage(ctx_.reporter, "- Test %i (%s) ", 0, "MON UP");
    logMessage(ctx_.reporter, "Passed\n");
    logDetail(ctx_.reporter, "  SendGDB '%s'\n", "g");
    EXPECT_EQ(ui_.logLines(), (std::vector<std::string>{"- Test 0 (MON UP) Passed"}));
    EXPECT_EQ(logFile(), "- Test 0 (MON UP) Passed\n  SendGDB 'g'\n");
}

TEST_F(OutputTest, NothingGoesToTheFileWhenLogfileIsOff) {
    logMessage(ctx_.reporter, "pane only\n");
    logDetail(ctx_.reporter, "dropped\n");
    EXPECT_EQ(ui_.log(), "pane only\n");
    EXPECT_FALSE(fs::exists(ctx_.reporter.logPath));
}

TEST_F(OutputTest, UnwritableLogFileClearsLogfileAndKeepsThePane) {
    ctx_.reporter.logPath = dir_;  // a directory cannot be opened for appending
    ctx_.settings.logFile = 1;
    logMessage(ctx_.reporter, "first\n");
    EXPECT_EQ(ctx_.settings.logFile.load(), 0);
    EXPECT_EQ(ui_.log(), "first\n");
}

// Something planted where the log file goes is never written through or
// waited on: the log goes on in the pane, Logfile is cleared, and why is said
// once.
TEST_F(OutputTest, PlantedLogFileIsRefusedOnce) {
    const fs::path target = dir_ / "victim";
    const struct {
        const char* name;
        std::function<void()> plant;
        const char* why;
    } cases[] = {
        {"link to a file",
         [&] {
             std::ofstream(target) << "precious\n";
             fs::create_symlink(target, ctx_.reporter.logPath);
         },
         "it is a symbolic link"},
        {"link to nothing yet", [&] { fs::create_symlink(target, ctx_.reporter.logPath); },
         "it is a symbolic link"},
        {"FIFO", [&] { ASSERT_EQ(mkfifo(ctx_.reporter.logPath.c_str(), 0644), 0); },
         "it is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the link or FIFO itself, as fs::remove does not follow links; the target is
        // cleared separately.
        fs::remove(ctx_.reporter.logPath);
        fs::remove(target);
        ui_.clearLog();
        c.plant();
        // True only for the link to a file. For the link to nothing, the comparison after logging
        // shows that no file was created through it.
        const bool targetThere = fs::exists(target);
        // Needed for each case, since the refusal in the case before cleared it.
        ctx_.settings.logFile = 1;

        logMessage(ctx_.reporter, "first\n");
        logMessage(ctx_.reporter, "second\n");
        // The setting is already off by now, so this returns false and must not add a second
        // explanation to the pane.
        EXPECT_FALSE(appendToLogFile(ctx_.reporter, "Interrupted by user\n"));

        EXPECT_EQ(ctx_.settings.logFile.load(), 0);
        EXPECT_EQ(ui_.log(), "Not writing the log to " + ctx_.reporter.logPath.string() + ": " +
                                 c.why + "\nfirst\nsecond\n");
        EXPECT_EQ(fs::exists(target), targetThere);
        if (targetThere) {
            EXPECT_EQ(test::readFile(target), "precious\n");
        }
        // What was planted is still there, not replaced by a file of ours.
        EXPECT_NE(fs::symlink_status(ctx_.reporter.logPath).type(), fs::file_type::regular);
    }
}

TEST_F(OutputTest, NewLogFileIsPlainAndNotWorldWritable) {
    // With no mask, the mode asked for reaches the file unchanged, so the 0644 below is the
    // program's own choice. The mask belongs to the whole process and is put back before an
    // assertion can leave the test.
    const mode_t oldMask = umask(0);
    ctx_.settings.logFile = 1;
    logMessage(ctx_.reporter, "one\n");
    umask(oldMask);
    struct stat st {};
    // lstat does not follow a link, so a link here would not pass as a regular file.
    ASSERT_EQ(lstat(ctx_.reporter.logPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(logFile(), "one\n");
}

TEST_F(OutputTest, LongMessagesAreCutAt1023Characters) {
    ctx_.settings.logFile = 1;
    const std::string longText(5000, 'x');
    logMessage(ctx_.reporter, "%s", longText.c_str());
    EXPECT_EQ(ui_.log().size(), kMaxMessageLength);
    // The same size as in the pane: no line break is added to the file after the cut.
    EXPECT_EQ(logFile().size(), kMaxMessageLength);
}

TEST_F(OutputTest, ProgressReArmsTheWatchdogUnlessItIsOff) {
    ctx_.reporter.watchdog.start(2, 3);
    setProgressPos(ctx_.reporter, 5);
    EXPECT_EQ(ctx_.reporter.watchdog.left(), 16);
    EXPECT_EQ(ui_.progressPos(), 5);

    // Progress must not bring a watchdog back that was switched off.
    ctx_.reporter.watchdog.off();
    setProgressPos(ctx_.reporter, 6);
    EXPECT_TRUE(ctx_.reporter.watchdog.isOff());
    EXPECT_EQ(ui_.progressPos(), 6);
}

}  // namespace
}  // namespace korvel
