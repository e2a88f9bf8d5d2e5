// SPDX-License-Identifier: MIT
// The program's message boxes: the text as given, the caption without its
// trailing line breaks, an icon, and the buttons, brought to the front.
#pragma once

#include <QMessageBox>
#include <QString>
#include <memory>

#include "base/prompter.h"

namespace korvel::gui {

QMessageBox::Icon toQtIcon(MessageIcon icon);

// The box, not yet shown; owner may be null for a box without an owner.
std::unique_ptr<QMessageBox> makeMessageBox(QWidget* owner, const QString& text,
                                            const QString& caption, QMessageBox::Icon icon,
                                            QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// Modal; owner may be null for a box without an owner. Returns the button.
QMessageBox::StandardButton showMessageBox(QWidget* owner, const QString& text,
                                           const QString& caption, QMessageBox::Icon icon,
                                           QMessageBox::StandardButtons buttons = QMessageBox::Ok);

}  // namespace korvel::gui
