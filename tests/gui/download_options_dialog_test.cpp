// SPDX-License-Identifier: MIT
#include "gui/download_options_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <cstring>
#include <filesystem>

#include "gui/about_box.h"
#include "gui_test_support.h"
#include "image/firmware_image.h"
#include "settings/param_block.h"
#include "support/recording_ui.h"
#include "test_firmware.h"

namespace korvel::gui {
namespace {

namespace fs = std::filesystem;
using test::answerNextModal;

// Puts values into the settings of a Context, builds the Download Settings dialog on it, works the
// dialog's fields and buttons, and reads the settings back. Okay stores what the fields hold and
// Cancel drops it, while a newly chosen firmware path reaches the settings at once. The hooks
// chooseOpen, chooseSave and playSound take the place of file choosers and audio. A click that
// opens a modal box returns once the box is closed, so answerNextModal has to be set up before
// that click.
class DownloadOptionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::guiApp();
        ctx_.reporter.events = &ui_;
        ctx_.reporter.prompter = &ui_;
        // The process id keeps two test runs going on at once apart. Tests within one process use
        // the same name in turn, which works because TearDown removes the directory.
        dir_ = fs::temp_directory_path() / ("korvel_gui_opts_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Declared before ctx_, which holds raw pointers to it, so it is destroyed after ctx_.
    test::RecordingUi ui_;
    Context ctx_;
    fs::path dir_;
};

// The stored offset counts in hertz and the field in whole kilohertz: 96500 is shown as "96", and
// Okay on the untouched field stores 96000.
struct ClockCase {
    int32_t stored;
    const char* typed;  // nullptr: leave the field as shown
    // The text on opening, checked before anything is typed.
    QString shown;
    int32_t afterOkay;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ClockCase. A null typed is replaced because streaming a null char pointer is undefined.
void PrintTo(const ClockCase& c, std::ostream* os) {
    *os << c.stored << " then \"" << (c.typed ? c.typed : "(unchanged)") << "\"";
}

// WithParamInterface adds only GetParam(). TestWithParam would bring in a second ::testing::Test
// beside the one DownloadOptionsTest already has.
class ClockFieldTest : public DownloadOptionsTest,
                       public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockFieldTest, ShowsWholeKilohertzAndOkayStoresTheLeadingNumber) {
    const ClockCase& c = GetParam();
    ctx_.settings.clockOffset = c.stored;
    DownloadOptionsDialog dialog(ctx_, {}, nullptr);
    EXPECT_EQ(dialog.clockField()->text(), c.shown);
    if (c.typed) dialog.clockField()->setText(c.typed);
    dialog.okayButton()->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(ctx_.settings.clockOffset.load(), c.afterOkay);
}

// Reading skips leading blanks and stops at the first character that is no digit: "97abc" gives
// 97000 and "  101" gives 101000. An emptied field gives 96000 and not the 98304 stored before.
INSTANTIATE_TEST_SUITE_P(Cases, ClockFieldTest,
                         ::testing::Values(ClockCase{96500, nullptr, "96", 96000},
                                           ClockCase{96000, "97", "96", 97000},
                                           ClockCase{96000, "97abc", "96", 97000},
                                           ClockCase{98304, "", "98", 96000},
                                           ClockCase{96000, "abc", "96", 96000},
                                           ClockCase{96000, "  101", "96", 101000}));

TEST_F(DownloadOptionsTest, LongerTimeoutsIsTickedOnlyForFactorTwo) {
    // The box can stand for 1 or 2 only. A 3 shows as not ticked, survives Cancel, and becomes 1
    // on Okay even though nobody touched the box.
    ctx_.settings.timeoutFactor = 3;
    {
        DownloadOptionsDialog dialog(ctx_, {}, nullptr);
        EXPECT_FALSE(dialog.longerTimeouts()->isChecked());
        dialog.cancelButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(ctx_.settings.timeoutFactor, 3);
    }
    {
        DownloadOptionsDialog dialog(ctx_, {}, nullptr);
        dialog.okayButton()->click();
        EXPECT_EQ(ctx_.settings.timeoutFactor, 1);
    }
    ctx_.settings.timeoutFactor = 2;
    DownloadOptionsDialog dialog(ctx_, {}, nullptr);
    EXPECT_TRUE(dialog.longerTimeouts()->isChecked());
}

TEST_F(DownloadOptionsTest, CheckBoxesShowTheFlagsAndOkayStoresOnesAndZeros) {
    AppSettings& s = ctx_.settings;
    s.keepUserdata = 7;  // any non-zero word is set
    s.adjustSettings = 0;
    s.logFile = 1;
    s.use56kDl = 0;
    s.audio = 1;
    s.timeoutFactor = 1;
    DownloadOptionsDialog dialog(ctx_, {}, nullptr);
    EXPECT_TRUE(dialog.keepUserData()->isChecked());
    EXPECT_FALSE(dialog.adjustSettings()->isChecked());
    EXPECT_TRUE(dialog.logFile()->isChecked());
    EXPECT_FALSE(dialog.fasterDownload()->isChecked());
    EXPECT_TRUE(dialog.playSounds()->isChecked());
    EXPECT_EQ(dialog.keepUserData()->text(), "&Keep User Data");
    EXPECT_EQ(dialog.logFile()->text(), "&Record Logfile (dllog.txt)");
    EXPECT_EQ(dialog.fasterDownload()->text(), "&Faster Download ");

    // The changes are made once and used twice. Cancel ends the dialog but the object lives on
    // with its boxes as set, so the later click on Okay stores these same states.
    dialog.adjustSettings()->setChecked(true);
    dialog.fasterDownload()->setChecked(true);
    dialog.playSounds()->setChecked(false);
    dialog.longerTimeouts()->setChecked(true);
    // Cancel first: nothing changes.
    dialog.cancelButton()->click();
    EXPECT_EQ(s.adjustSettings, 0);
    dialog.okayButton()->click();
    // Was 7: a ticked box is stored as 1 whatever non-zero word it was read from.
    EXPECT_EQ(s.keepUserdata, 1);
    EXPECT_EQ(s.adjustSettings, 1);
    EXPECT_EQ(s.logFile.load(), 1);
    EXPECT_EQ(s.use56kDl, 1);
    EXPECT_EQ(s.audio, 0);
    EXPECT_EQ(s.timeoutFactor, 2);
}

TEST_F(DownloadOptionsTest, ChosenFileSurvivesCancel) {
    ctx_.settings.firmware.set("firmware.s3");
    DownloadOptionsDialog dialog(ctx_, {}, nullptr);
    EXPECT_EQ(dialog.firmwareLabel()->text(), "firmware.s3");
    QString offered;
    // The hook is handed the path now in the settings, and what it returns becomes the new one.
    dialog.chooseOpen = [&](QWidget*, const QString& current) {
        offered = current;
        return QString("/data/new.s3");
    };
    dialog.browseButton()->click();
    EXPECT_EQ(offered, "firmware.s3");
    EXPECT_EQ(dialog.firmwareLabel()->text(), "/data/new.s3");
    dialog.cancelButton()->click();
    // The path was stored when it was chosen, so Cancel has nothing to take back.
    EXPECT_EQ(ctx_.settings.firmware.get(), "/data/new.s3");
}

TEST_F(DownloadOptionsTest, AboutBoxShowsTheVersion) {
    DownloadOptionsDialog dialog(ctx_, {}, nullptr);
    QString caption, version;
    // The texts are copied out while the box is up, as the box need not exist any more when the
    // click below returns.
    answerNextModal<AboutBox>([&](AboutBox* about) {
        caption = about->windowTitle();
        version = about->versionLabel()->text();
        about->accept();
    });
    dialog.aboutButton()->click();
    EXPECT_EQ(caption, "About ...");
    EXPECT_EQ(version, "Version 1.4.3 (Feb 26 2002)");
}

TEST_F(DownloadOptionsTest, SettingsEditorSavesTheEditedImageUnderTheChosenName) {
    const fs::path original = dir_ / "fw.s3";
    ASSERT_TRUE(test::writeTestFirmware(ctx_, original));
    ctx_.settings.firmware.set(original.string());
    // Compared after the cancelled save, to show that the original file was not written.
    const auto before = fs::last_write_time(original);
    uint16_t seenBaud = 0;
    // Stands in for the settings dialog. EditedBlock comes by value, yet the change to its block
    // reaches the saved file, so block refers to the caller's data. Returning true keeps the edit
    // and leads on to the save chooser.
    SettingsEditor editor = [&](QWidget*, EditedBlock edited) {
        seenBaud = edited.block.baudNmea;
        edited.block.baudNmea = 0x1234;
        return true;
    };
    DownloadOptionsDialog dialog(ctx_, editor, nullptr);
    // click() does nothing on a disabled button, so the rest of the test depends on this.
    ASSERT_TRUE(dialog.settingsButton()->isEnabled());

    // Save chooser cancelled: nothing written, the path stays.
    dialog.chooseSave = [](QWidget*, const QString&) { return QString(); };
    dialog.settingsButton()->click();
    EXPECT_EQ(ctx_.settings.firmware.get(), original.string());
    EXPECT_EQ(fs::last_write_time(original), before);

    const fs::path edited = dir_ / "edited.s3";
    dialog.chooseSave = [&](QWidget*, const QString&) {
        return QString::fromStdString(edited.string());
    };
    dialog.settingsButton()->click();
    EXPECT_EQ(ctx_.settings.firmware.get(), edited.string());
    EXPECT_EQ(dialog.firmwareLabel()->text(), QString::fromStdString(edited.string()));

    FirmwareImage image;
    image.buffer.assign(kImageSize, 0);
    ASSERT_EQ(loadFirmwareImage(ctx_.reporter, edited.string(), image), 1);
    ParamBlock block;
    // The marker is the offset of the block in the image. Copying the bytes avoids reading the
    // buffer through a pointer of another type.
    std::memcpy(&block, image.buffer.data() + *image.marker, sizeof block);
    // Has to come before the fields are read: the block is stored big-endian, and a little-endian
    // host would read 0x1234 as 0x3412.
    paramBlockToHost(block, firmwareInfoBytes(image));
    EXPECT_EQ(block.baudNmea, 0x1234);
    // Holds what the second click's editor saw. Had the edit of the cancelled first click been
    // kept, it would be 0x1234 here.
    EXPECT_NE(seenBaud, 0x1234);
}

TEST_F(DownloadOptionsTest, MissingEndMagicIsAPackingProblemAndNothingIsEdited) {
    const fs::path file = dir_ / "bad.s3";
    ASSERT_TRUE(test::writeTestFirmware(ctx_, file));
    // Break the last magic word in the file by rewriting the image.
    FirmwareImage image;
    image.buffer.assign(kImageSize, 0);
    ASSERT_EQ(loadFirmwareImage(ctx_.reporter, file.string(), image), 1);
    // One changed byte is enough to spoil the word, provided it was not zero before. The marker
    // gives the start of the block and kLastMagicOffset the way from there to the word.
    image.buffer[*image.marker + kLastMagicOffset] = 0;
    ASSERT_TRUE(saveFirmwareImage(ctx_.reporter, file.string(), image));
    ctx_.settings.firmware.set(file.string());
    ctx_.settings.audio = 1;

    bool edited = false;
    DownloadOptionsDialog dialog(
        ctx_, [&](QWidget*, EditedBlock) { return edited = true; }, nullptr);
    std::vector<Sound> played;
    dialog.playSound = [&](Sound sound) { played.push_back(sound); };
    QString text, caption;
    answerNextModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        caption = box->windowTitle();
        box->button(QMessageBox::Ok)->click();
    });
    dialog.settingsButton()->click();
    EXPECT_EQ(text, "The firmware has a structure packing problem!");
    EXPECT_EQ(caption, "File Error");
    EXPECT_FALSE(edited);
    // Exactly one sound, and the hook recorded it instead of playing it.
    EXPECT_EQ(played, std::vector<Sound>{Sound::Fail});
}

}  // namespace
}  // namespace korvel::gui
