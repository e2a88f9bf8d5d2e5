// SPDX-License-Identifier: MIT
#include "gui/download_options_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>

#include "app/app_settings.h"
#include "gui/about_box.h"
#include "gui/dialog_units.h"
#include "gui/elided_label.h"
#include "gui/history_dialog.h"

namespace korvel::gui {
namespace {

constexpr int kClockFieldChars = 14;  // what "&Okay" reads of the clock field

}  // namespace

// Keeps a reference to ctx, which must outlive the dialog. The controls are filled from
// ctx.settings here, and the options go back only in accept(). Qt's Tab key follows the order in
// which the controls are created, so moving a block of them also changes the keyboard order.
DownloadOptionsDialog::DownloadOptionsDialog(Context& ctx, SettingsEditor editor, QWidget* owner)
    : QDialog(owner), ctx_(ctx), editor_(std::move(editor)) {
    const DialogUnits du(*this);
    setWindowTitle("Download Settings");
    // Below the original layout: a row for the clock offset field and the
    // firmware settings button, which the handler serves but had no controls.
    // "Skip unchanged sectors" joins the boxes and moves both rows down by
    // two lines of text, which keeps every edge where it fell.
    setFixedSize(du.x(164), du.y(142));

    // The boxes are 11 units high and start 14 apart, so the last ends at 97, clear of the
    // firmware row at 108. Another one at 100 would reach 111 and run into that row.
    auto box = [&](const char* text, int top) {
        auto* check = new QCheckBox(text, this);
        check->setGeometry(du.rect(7, top, 92, 11));
        return check;
    };
    keepUserData_ = box("&Keep User Data", 2);
    adjustSettings_ = box("A&djust Settings", 16);
    logFile_ = box("&Record Logfile (dllog.txt)", 30);
    faster_ = box("&Faster Download ", 44);
    longer_ = box("Longer &Timeouts", 58);
    sounds_ = box("&Play Sounds", 72);
    skipUnchanged_ = box("Skip &unchanged sectors", 86);
    skipUnchanged_->setToolTip(
        "Compare each sector with the firmware before erasing it, and leave the ones that "
        "already hold it");

    auto button = [&](const char* text, int left, int top, int width, int height) {
        auto* push = new QPushButton(text, this);
        push->setGeometry(du.rect(left, top, width, height));
        // Push buttons in a QDialog are auto-default, and one with the focus would take the Enter
        // key; with this off, Enter stays with the default button, &Okay.
        push->setAutoDefault(false);
        return push;
    };
    okay_ = button("&Okay", 107, 7, 50, 14);
    okay_->setDefault(true);
    cancel_ = button("&Cancel", 107, 24, 50, 14);
    history_ = button("&History...", 107, 41, 50, 14);
    history_->setToolTip("Which receiver got which firmware, when, and how it went");
    about_ = button("&About", 107, 58, 50, 14);
    station_ = button("Stat&ion...", 107, 75, 50, 14);
    station_->setToolTip("Flash every unit plugged into a slot of the station, one after another");

    // A long path keeps its file name: elided in the middle.
    firmware_ = new ElidedLabel(this);
    firmware_->setObjectName("firmware1051");
    firmware_->setGeometry(du.rect(7, 108, 130, 12));
    firmware_->setAlignment(Qt::AlignCenter);
    firmware_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The elided path keeps clear of the frame on both sides.
    firmware_->setContentsMargins(du.x(2), 0, du.x(2), 0);
    browse_ = button("...", 142, 108, 15, 12);
    // The caption is only dots, so a screen reader needs a name to speak.
    browse_->setAccessibleName("Choose the firmware file");

    auto* clockLabel = new QLabel("C&lock offset (kHz):", this);
    clockLabel->setGeometry(du.rect(7, 125, 66, 10));
    clock_ = new QLineEdit(this);
    clock_->setObjectName("clock1048");
    clock_->setGeometry(du.rect(74, 124, 28, 12));
    // The buddy makes the label's mnemonic, Alt+L, put the focus in the field.
    clockLabel->setBuddy(clock_);
    settings_ = button("&Settings...", 107, 123, 50, 14);
    settings_->setObjectName("settings1050");
    settings_->setToolTip("Edit the firmware file's settings and save it as a new file");
    // Tests the member, since the parameter was moved from in the initializer list.
    settings_->setEnabled(static_cast<bool>(editor_));

    const AppSettings& s = ctx_.settings;
    keepUserData_->setChecked(s.keepUserdata != 0);
    adjustSettings_->setChecked(s.adjustSettings != 0);
    logFile_->setChecked(s.logFile != 0);
    faster_->setChecked(s.use56kDl != 0);
    // Only a factor of exactly 2 ticks the box. Any other value shows as unticked, and accept()
    // then stores 1.
    longer_->setChecked(s.timeoutFactor == 2);
    sounds_->setChecked(s.audio != 0);
    skipUnchanged_->setChecked(s.skipUnchanged != 0);
    showFirmwarePath();
    // The setting is a thousand times the number shown: 96000 reads 96. The division drops the
    // rest, so 96500 also reads 96, and accept() then stores 96000.
    clock_->setText(QString::number(static_cast<uint32_t>(s.clockOffset.load()) / 1000u));
    connectButtons();
}

void DownloadOptionsDialog::connectButtons() {
    // Goes to this class's accept(), which stores the options; &Cancel goes straight to
    // QDialog::reject and leaves them as they were.
    connect(okay_, &QPushButton::clicked, this, &DownloadOptionsDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(about_, &QPushButton::clicked, this, [this] {
        AboutBox about(this);
        about.exec();
    });
    connect(history_, &QPushButton::clicked, this, &DownloadOptionsDialog::showHistory);
    connect(station_, &QPushButton::clicked, this, [this] {
        // Set before accept() closes the dialog, so that the owner finds it when exec() returns.
        // Nothing resets it, so it holds for the life of this dialog object.
        stationAsked_ = true;
        accept();
    });
    connect(browse_, &QPushButton::clicked, this, &DownloadOptionsDialog::browse);
    connect(settings_, &QPushButton::clicked, this, &DownloadOptionsDialog::editSettings);
}

// Stores every option before QDialog::accept ends the dialog, so that the owner sees the new
// settings as soon as exec() returns. Station... comes through here as well.
void DownloadOptionsDialog::accept() {
    AppSettings& s = ctx_.settings;
    s.use56kDl = faster_->isChecked() ? 1 : 0;
    s.logFile = logFile_->isChecked() ? 1 : 0;
    s.adjustSettings = adjustSettings_->isChecked() ? 1 : 0;
    s.keepUserdata = keepUserData_->isChecked() ? 1 : 0;
    s.audio = sounds_->isChecked() ? 1 : 0;
    s.skipUnchanged = skipUnchanged_->isChecked() ? 1 : 0;
    s.timeoutFactor = longer_->isChecked() ? 2 : 1;
    // "%lu" semantics: the number at the start of the field, in kHz.
    const std::string text = clock_->text().left(kClockFieldChars).toStdString();
    unsigned long kHz = 0;
    // Leading blanks are skipped and reading stops at the first character that is no digit: "96.5"
    // gives 96 and stores 96000. An empty field or one that starts with letters matches nothing
    // and gets the default of 96000.
    if (std::sscanf(text.c_str(), "%lu", &kHz) == 1)
        s.clockOffset = static_cast<int32_t>(static_cast<uint32_t>(kHz * 1000u));
    else
        s.clockOffset = 96000;
    QDialog::accept();
}

void DownloadOptionsDialog::browse() {
    // An empty result counts as no choice and leaves the setting alone. A longer path is cut to
    // kMaxTextLength, and the label, reread from the setting, shows it as stored.
    const QString chosen = chooseOpen(this, QString::fromStdString(ctx_.settings.firmware.get()));
    // Written at once: "&Cancel" keeps a file chosen here.
    if (!chosen.isEmpty()) ctx_.settings.firmware.set(chosen.left(kMaxTextLength).toStdString());
    showFirmwarePath();
}

void DownloadOptionsDialog::editSettings() {
    // Hands on the replaceable chooser and sound members, so that a test's own versions reach the
    // editor too. The label is refreshed afterwards in case the setting now names another file.
    editFirmwareSettingsFile(ctx_, this, editor_, chooseSave, playSound);
    showFirmwarePath();
}

void DownloadOptionsDialog::showHistory() {
    // The records of the place the settings file names.
    std::string error;
    // The settings file is read again at each click, so the place comes from what is on disk and
    // not from this dialog's controls. A failure does not stop here: the history dialog gets the
    // error text along with the target.
    const auto target = recordsPlace(readRecordsSettings(IniFile::load(ctx_.options.settingsPath)),
                                     std::nullopt, error);
    HistoryDialog history(target, error, this);
    history.exec();
}

void DownloadOptionsDialog::showFirmwarePath() {
    // Takes the path from the setting, not from its callers, so the label cannot differ from what
    // is stored. ElidedLabel keeps the full path and shortens only what it shows.
    firmware_->setText(QString::fromStdString(ctx_.settings.firmware.get()));
}

}  // namespace korvel::gui
