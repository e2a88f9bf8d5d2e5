// SPDX-License-Identifier: MIT
#include "gui/screen_fit.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace korvel::gui {

QSize roomOnScreen(const QWidget& window) {
    const QWidget* owner = window.parentWidget() ? window.parentWidget()->window() : nullptr;
    QScreen* screen = owner ? owner->screen() : window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QSize area = screen ? screen->availableGeometry().size() : QSize(640, 480);
    // The frame a window manager draws around the window; none before it
    // is shown the first time.
    return area - (window.frameGeometry().size() - window.geometry().size());
}

}  // namespace korvel::gui
