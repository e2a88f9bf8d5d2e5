// SPDX-License-Identifier: MIT
#include "gui/firmware_settings_edit.h"

#include <QFileDialog>
#include <new>
#include <optional>

#include "download/edit_session.h"
#include "gui/firmware_settings_dialog.h"
#include "gui/message_box.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "settings/param_block.h"

namespace korvel::gui {

// Runs one edit of a firmware file from load to save, and supplies the stock dialog, file choosers
// and sound player that the edit takes as callables. The image is loaded into a local buffer, a
// session opened on it hands its block to the editor, and an accepted edit is committed before a
// name is asked for and the image saved. Leaving at an earlier step drops the local image and
// writes no file.
SettingsEditor defaultSettingsEditor() {
    return [](QWidget* owner, EditedBlock edited) {
        return runFirmwareSettingsDialog(owner, edited) == 1;
    };
}

QString firmwareFileFilter() {
    // File names are case-sensitive here: the S-record pattern takes both.
    return QStringLiteral("S-Record File (*.S* *.s*);;All Files (*)");
}

QString chooseFirmwareToOpen(QWidget* owner, const QString& current) {
    return QFileDialog::getOpenFileName(owner, QString(), current, firmwareFileFilter());
}

QString chooseFirmwareToSave(QWidget* owner, const QString& current) {
    return QFileDialog::getSaveFileName(owner, QString(), current, firmwareFileFilter());
}

void playOnDesktop(Sound sound) {
    SoundPlayer().play(sound);
}

bool editFirmwareSettingsFile(Context& ctx, QWidget* owner, const SettingsEditor& editor,
                              const FileChooser& chooseSave, const SoundSink& playSound) {
    FirmwareImage image;
    try {
        image.buffer.assign(kImageSize, 0);
    } catch (const std::bad_alloc&) {
        showMessageBox(owner, "Not enough memory!", "Error", QMessageBox::NoIcon);
        return false;
    }
    if (!loadFirmwareImage(ctx.reporter, ctx.settings.firmware.get(), image)) return false;

    std::optional<FirmwareEditSession> edit = FirmwareEditSession::open(image);
    if (!edit) {
        showMessageBox(owner, "The firmware has a structure packing problem!", "File Error",
                       QMessageBox::NoIcon);
        if (ctx.settings.audio) playSound(Sound::Fail);
        return false;
    }
    // An empty editor counts as a cancel, since calling an empty std::function would throw.
    if (!editor || !editor(owner, edit->edited())) return false;
    // Must come before the save, which is given the image and not the session.
    edit->commit();

    const QString name = chooseSave(owner, QString::fromStdString(ctx.settings.firmware.get()));
    // A cancelled chooser leaves the firmware path as it was.
    if (name.isEmpty()) return false;
    ctx.settings.firmware.set(name.toStdString());
    return saveFirmwareImage(ctx.reporter, name.toStdString(), image);
}

}  // namespace korvel::gui
