// SPDX-License-Identifier: MIT
// The room a window has on the screen it opens on: the screen less its
// panels and the window's frame (before the window is first shown, as much
// as a title bar and borders take). Where it opens is Qt's part: a dialog is
// centred on its owner, and moved inside the screen where it would reach
// past an edge, unless it is moved itself.
#pragma once

#include <QSize>

class QWidget;

namespace korvel::gui {

// The largest size the window's own area may take on its screen.
QSize roomOnScreen(const QWidget& window);

}  // namespace korvel::gui
