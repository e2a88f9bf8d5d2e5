// SPDX-License-Identifier: MIT
#include "base/report_failure.h"

#include <gtest/gtest.h>

#include "support/recording_ui.h"

namespace korvel {
namespace {

// Runs sample failures through reportFailure as an attended and as a batch run. One RecordingUi
// serves the Reporter as both events and prompter, so a test can read back the box that was shown
// or see that there was none. The first failure's line is kept in the Reporter's problem, whatever
// the mode.
struct Case {
    const char* what;
    Failure failure;
};

// One failure of each kind that is reported this way, a box without an
// owner among them.
const Case kCases[] = {
    {"file not opened",
     {"Unable to open Firmware File\nfw.s3", "Error reading Firmware", MessageIcon::Error, true}},
    {"uncalibrated RTC",
     {"Your GPS receiver has an uncalibrated RTC oscillator.\n", "RTC Oscillator",
      MessageIcon::Error, false}},
    {"timeout", {"Connection to target failed", "Timeout!", MessageIcon::None, true}},
    {"result code",
     {"Error 0x00050001\nPlease contact customer support!", "Error programming GPS receiver\n",
      MessageIcon::None, true}},
};

TEST(ReportFailure, APersonGetsTheBox) {
    for (const Case& c : kCases) {
        test::RecordingUi ui;
        Reporter out;
        out.events = &ui;
        out.prompter = &ui;
        reportFailure(out, c.failure);
        const auto messages = ui.messages();
        // Ends the test before messages[0] is read from an empty list.
        ASSERT_EQ(messages.size(), 1u) << c.what;
        EXPECT_EQ(messages[0].text, c.failure.text) << c.what;
        EXPECT_EQ(messages[0].caption, c.failure.caption) << c.what;
        EXPECT_EQ(messages[0].icon, c.failure.icon) << c.what;
        EXPECT_EQ(messages[0].owned, c.failure.ownedByMainWindow) << c.what;
    }
}

TEST(ReportFailure, ABatchRunGetsNoBox) {
    for (const Case& c : kCases) {
        test::RecordingUi ui;
        Reporter out;
        out.events = &ui;
        out.prompter = &ui;
        // The Reporter takes a pointer to the flag, so the flag has to live until the report is
        // made.
        const bool batch = true;
        out.batchMode = &batch;
        reportFailure(out, c.failure);
        EXPECT_TRUE(ui.messages().empty()) << c.what;
        // Nothing may arrive as an event either, so the box is not just replaced by another kind
        // of output.
        EXPECT_TRUE(ui.events().empty()) << c.what;
    }
}

// The run's failure line is its first failure's, whether or not a box shows.
TEST(ReportFailure, TheFirstFailureLineIsKeptInEveryMode) {
    for (const bool batch : {false, true}) {
        test::RecordingUi ui;
        Reporter out;
        out.events = &ui;
        out.prompter = &ui;
        out.batchMode = &batch;
        reportFailure(out, {.text = "Unable to open Firmware File\nfw.s3",
                            .caption = "Error reading Firmware",
                            .icon = MessageIcon::Error,
                            .ownedByMainWindow = true,
                            .line = "fw.s3: No such file or directory"});
        // This note and the second failure carry the same later text, so if either replaced the
        // first line, the check below would show it.
        noteProblem(out, "a later failure");
        reportFailure(out, {.text = "Error 0x00070002",
                            .caption = "Error programming GPS receiver\n",
                            .icon = MessageIcon::None,
                            .ownedByMainWindow = true,
                            .line = "a later failure"});
        EXPECT_EQ(out.problem.get(), "fw.s3: No such file or directory") << batch;
        // Two boxes for the two reportFailure calls: a later failure is still shown although its
        // line is not kept, and noteProblem shows none.
        EXPECT_EQ(ui.messages().size(), batch ? 0u : 2u);
    }
}

}  // namespace
}  // namespace korvel
