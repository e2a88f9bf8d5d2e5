// SPDX-License-Identifier: MIT
#include "gui/firmware_settings_edit.h"

#include <QFileDialog>
#include <algorithm>
#include <cstring>
#include <new>

#include "base/user_interface.h"
#include "gui/message_box.h"
#include "image/firmware_image.h"
#include "image/srecord.h"
#include "settings/param_block.h"

#if __has_include("gui/firmware_settings_dialog.h")
#include "gui/firmware_settings_dialog.h"
#define KORVEL_HAVE_SETTINGS_DIALOG 1
#endif

namespace korvel::gui {

SettingsEditor defaultSettingsEditor() {
#ifdef KORVEL_HAVE_SETTINGS_DIALOG
    return [](QWidget* owner, ParamBlock& block) {
        return runFirmwareSettingsDialog(owner, block) == 1;
    };
#else
    return {};
#endif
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

bool editFirmwareSettingsFile(Context& ctx, QWidget* owner, const SettingsEditor& editor,
                              const FileChooser& chooseSave) {
    FirmwareImage image;
    try {
        image.buffer.assign(kImageSize, 0);
    } catch (const std::bad_alloc&) {
        showMessageBox(owner, "Not enough memory!", "Error", QMessageBox::NoIcon);
        return false;
    }
    if (loadFirmwareImage(ctx, ctx.settings.firmware.get(), image) == 0) return false;

    const std::size_t at = image.marker.value_or(image.buffer.size());
    const bool fits = at + kParamBlockSize <= image.buffer.size();
    if (!fits || !std::equal(kMagicBytes.begin(), kMagicBytes.end(),
                             image.buffer.begin() + static_cast<std::ptrdiff_t>(at) +
                                 static_cast<std::ptrdiff_t>(kLastMagicOffset))) {
        showMessageBox(owner, "The firmware has a structure packing problem!", "File Error",
                       QMessageBox::NoIcon);
        if (ctx.settings.audio) ctx.ui->playSound(Sound::Fail);
        return false;
    }

    ParamBlock block;
    static_assert(sizeof block == kParamBlockSize);
    std::memcpy(&block, image.buffer.data() + at, sizeof block);
    const std::span<uint8_t> info = firmwareInfoBytes(image);
    paramBlockToHost(block, info);
    setCurrentParamBlock(block, info);
    const bool confirmed = editor && editor(owner, block);
    if (!confirmed) return false;
    paramBlockToImage(block, info);
    std::memcpy(image.buffer.data() + at, &block, sizeof block);

    const QString name = chooseSave(owner, QString::fromStdString(ctx.settings.firmware.get()));
    if (name.isEmpty()) return false;
    ctx.settings.firmware.set(name.toStdString());
    return saveFirmwareImage(ctx, name.toStdString(), image);
}

}  // namespace korvel::gui
