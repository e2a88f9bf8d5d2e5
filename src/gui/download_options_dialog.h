// SPDX-License-Identifier: MIT
// The Download Settings dialog (105): the persistent download options, the
// firmware file, the clock offset in kHz, the firmware settings editor, the
// units' history, the Station window and the About box.
#pragma once

#include <QDialog>

#include "download/context.h"
#include "gui/elided_label.h"
#include "gui/firmware_settings_edit.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace korvel::gui {

class DownloadOptionsDialog : public QDialog {
    Q_OBJECT
  public:
    // editor: the firmware settings editor; without one its button is off.
    DownloadOptionsDialog(Context& ctx, SettingsEditor editor, QWidget* owner);

    // Replaceable for tests; the platform's choosers by default.
    FileChooser chooseOpen = chooseFirmwareToOpen;
    FileChooser chooseSave = chooseFirmwareToSave;
    SoundSink playSound = playOnDesktop;

    QCheckBox* keepUserData() const { return keepUserData_; }
    QCheckBox* adjustSettings() const { return adjustSettings_; }
    QCheckBox* logFile() const { return logFile_; }
    QCheckBox* fasterDownload() const { return faster_; }
    QCheckBox* longerTimeouts() const { return longer_; }
    QCheckBox* playSounds() const { return sounds_; }
    QCheckBox* skipUnchanged() const { return skipUnchanged_; }
    QLineEdit* clockField() const { return clock_; }
    ElidedLabel* firmwareLabel() const { return firmware_; }
    QPushButton* okayButton() const { return okay_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* aboutButton() const { return about_; }
    QPushButton* historyButton() const { return history_; }
    QPushButton* stationButton() const { return station_; }
    // Station... closed the dialog as Okay does: its owner opens the
    // Station window for the firmware chosen.
    bool stationAsked() const { return stationAsked_; }
    QPushButton* browseButton() const { return browse_; }
    QPushButton* settingsButton() const { return settings_; }

    void accept() override;

  private:
    void connectButtons();
    void browse();
    void editSettings();
    void showHistory();
    void showFirmwarePath();

    Context& ctx_;
    SettingsEditor editor_;
    bool stationAsked_ = false;
    QCheckBox* keepUserData_;
    QCheckBox* adjustSettings_;
    QCheckBox* logFile_;
    QCheckBox* faster_;
    QCheckBox* longer_;
    QCheckBox* sounds_;
    QCheckBox* skipUnchanged_;
    QLineEdit* clock_;
    ElidedLabel* firmware_;
    QPushButton* okay_;
    QPushButton* cancel_;
    QPushButton* about_;
    QPushButton* history_;
    QPushButton* station_;
    QPushButton* browse_;
    QPushButton* settings_;
};

}  // namespace korvel::gui
