// SPDX-License-Identifier: MIT
// The "Skip unchanged sectors" box of the Download Settings dialog shows key
// SkipUnchanged and "&Okay" stores it, as 1 or 0; "&Cancel" leaves it.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPushButton>

#include "gui/download_options_dialog.h"
#include "gui_test_support.h"
#include "support/recording_ui.h"

namespace korvel::gui {
namespace {

TEST(SkipUnchangedBox, ShowsTheSettingAndOkayStoresIt) {
    test::guiApp();
    test::RecordingUi ui;
    Context ctx;
    ctx.reporter.events = &ui;
    ctx.reporter.prompter = &ui;
    const struct {
        uint16_t stored;
        bool shown;
        bool ticked;
        bool okay;
        uint16_t after;
    } cases[] = {
        {0, false, true, true, 1},
        {3, true, false, true, 0},  // any non-zero word is set
        {3, true, false, false, 3},
        {0, false, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stored << (c.okay ? " okay" : " cancel"));
        ctx.settings.skipUnchanged = c.stored;
        DownloadOptionsDialog dialog(ctx, {}, nullptr);
        EXPECT_EQ(dialog.skipUnchanged()->text(), "Skip &unchanged sectors");
        EXPECT_EQ(dialog.skipUnchanged()->isChecked(), c.shown);
        dialog.skipUnchanged()->setChecked(c.ticked);
        (c.okay ? dialog.okayButton() : dialog.cancelButton())->click();
        EXPECT_EQ(ctx.settings.skipUnchanged, c.after);
    }
}

}  // namespace
}  // namespace korvel::gui
