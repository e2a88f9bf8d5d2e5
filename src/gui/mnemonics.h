// SPDX-License-Identifier: MIT
// Keyboard mnemonics ("&Okay": Alt+O) handed out so that no two controls of
// a window share one: the letter a caption already marks, or the first free
// letter of the caption, a word's first letter before any other.
#pragma once

#include <QString>

namespace korvel::gui {

// The letter a caption marks with '&' (lower case), or none.
QChar mnemonicOf(const QString& caption);

// The caption with a mnemonic on a letter not in taken, which then holds it
// too; the caption as it is when every letter is taken.
QString withMnemonic(const QString& caption, QString& taken);

}  // namespace korvel::gui
