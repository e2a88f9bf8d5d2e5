// SPDX-License-Identifier: MIT
// The Download Settings dialog's command "edit firmware settings": load the
// firmware file, let the user edit its parameter block in the "Firmware
// Settings" dialog, and save the edited image under a name the user picks.
// Also the file choosers both the dialog and this command use.
#pragma once

#include <QString>
#include <functional>

#include "download/context.h"
#include "gui/sound_player.h"

class QWidget;

namespace korvel {
struct EditedBlock;
}

namespace korvel::gui {

// Opens the settings editor on the host-order block of one edit; true for
// "&Okay".
using SettingsEditor = std::function<bool(QWidget* owner, EditedBlock edited)>;
// Asks for a file name starting from current; empty when the user cancels.
using FileChooser = std::function<QString(QWidget* owner, const QString& current)>;

// The "Firmware Settings" dialog.
SettingsEditor defaultSettingsEditor();

// "S-Record File" first, then "All Files".
QString firmwareFileFilter();
// Existing files only.
QString chooseFirmwareToOpen(QWidget* owner, const QString& current);
// Asks before overwriting.
QString chooseFirmwareToSave(QWidget* owner, const QString& current);

// Plays a sound; the desktop's player by default.
using SoundSink = std::function<void(Sound sound)>;
void playOnDesktop(Sound sound);

// Returns true when the edited image was saved; the firmware path then
// names the saved file. Every failure has been shown to the user, and a
// damaged image sounds the failure when Audio is set.
bool editFirmwareSettingsFile(Context& ctx, QWidget* owner, const SettingsEditor& editor,
                              const FileChooser& chooseSave = chooseFirmwareToSave,
                              const SoundSink& playSound = playOnDesktop);

}  // namespace korvel::gui
