// SPDX-License-Identifier: MIT
#include "base/report_failure.h"

#include <gtest/gtest.h>

#include "base/result_codes.h"
#include "support/recording_ui.h"

namespace korvel {
namespace {

struct Case {
    const char* what;
    Failure failure;
};

// One failure of each kind that is reported this way: exit statuses of
// their own, a download's result code, a box without an owner.
const Case kCases[] = {
    {"file not opened",
     {"Unable to open Firmware File\nfw.s3", "Error reading Firmware", MessageIcon::Error, true,
      kExitNotOpened}},
    {"uncalibrated RTC",
     {"Your GPS receiver has an uncalibrated RTC oscillator.\n", "RTC Oscillator",
      MessageIcon::Error, false, kExitRtcUncalibrated}},
    {"timeout", {"Connection to target failed", "Timeout!", MessageIcon::None, true, kExitTimeout}},
    {"result code",
     {"Error 0x00050001\nPlease contact customer support!", "Error programming GPS receiver\n",
      MessageIcon::None, true, 0x50001}},
};

TEST(ReportFailure, APersonGetsTheBoxAndTheExitStatusStays) {
    for (const Case& c : kCases) {
        test::RecordingUi ui;
        Context ctx;
        ctx.ui = &ui;
        reportFailure(ctx, c.failure);
        const auto messages = ui.messages();
        ASSERT_EQ(messages.size(), 1u) << c.what;
        EXPECT_EQ(messages[0].text, c.failure.text) << c.what;
        EXPECT_EQ(messages[0].caption, c.failure.caption) << c.what;
        EXPECT_EQ(messages[0].icon, c.failure.icon) << c.what;
        EXPECT_EQ(messages[0].owned, c.failure.ownedByMainWindow) << c.what;
        EXPECT_EQ(ctx.exitStatus, 0u) << c.what;
    }
}

TEST(ReportFailure, ABatchRunGetsTheStatusAndNoBox) {
    for (const Case& c : kCases) {
        test::RecordingUi ui;
        Context ctx;
        ctx.ui = &ui;
        ctx.batchMode = true;
        reportFailure(ctx, c.failure);
        EXPECT_TRUE(ui.messages().empty()) << c.what;
        EXPECT_TRUE(ui.events().empty()) << c.what;
        EXPECT_EQ(ctx.exitStatus, c.failure.exitStatus) << c.what;
    }
}

}  // namespace
}  // namespace korvel
