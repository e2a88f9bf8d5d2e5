// SPDX-License-Identifier: MIT
// Names and texts in the order a person expects: each run of digits taken
// as the number it is, so that 9.5 s comes before 83.2 s and slot A2 before
// A10.
#pragma once

#include <QString>

namespace korvel::gui {

// Below zero when a comes first, zero when they are alike, above zero when b
// comes first. Other characters compare without regard to case.
int naturalCompare(const QString& a, const QString& b);

}  // namespace korvel::gui
